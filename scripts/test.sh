#!/usr/bin/env bash
# Runs every test: the release suite, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
logs=$(mktemp -d)

# The ten slowest tests of a suite, from its ctest output, so growth is seen.
slowest() {
  grep -E 'Test +#[0-9]+: .* (Passed|Failed) +[0-9.]+ sec' "$2" \
    | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn \
    | awk -v suite="$1" 'BEGIN { print "slowest tests of the " suite " suite:" } NR <= 10 { printf "  %8.2f s  %s\n", $1, $2 }'
}

# What the source tree holds before the tests: no test, benchmark or run may
# leave a file in it (outputs go to scratch directories or ignored folders).
tree_state() { git status --porcelain --untracked-files=all 2>/dev/null || true; }
tree_before=$(tree_state)

# Each phase's wall time, listed at the end beside the slowest tests.
phase_lines=()
phase_name=""
phase_start=$SECONDS
phase() {
  [ -n "$phase_name" ] && phase_lines+=("$(printf '  %5d s  %s' $((SECONDS - phase_start)) "$phase_name")")
  phase_name=$1
  phase_start=$SECONDS
  [ -n "$1" ] && echo "== $1"
  return 0
}

phase "release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$jobs"
phase "release tests"
ctest --test-dir build --output-on-failure -j "$jobs" | tee "$logs/release.txt"

phase "the README's first command: build and run the example in examples/"
bash scripts/build-and-run.sh > "$logs/build-and-run.txt" 2>&1 || {
  tail -n 20 "$logs/build-and-run.txt"; echo "scripts/build-and-run.sh failed"; exit 1; }
tail -n 4 "$logs/build-and-run.txt"

phase "the whole-run benchmark, a quick look"
build/bench/bench_whole_run --refine 4 --hours 2 --threads 1,8

phase "example catchment"
smoke=$(mktemp -d)
trap 'rm -rf "$smoke" "$logs"' EXIT
cp examples/example_catchment.ini "$smoke/"
build/examples/generate_example_catchment "$smoke/input" >/dev/null
mkdir -p "$smoke/output"
top=$(pwd)
(cd "$smoke" && "$top/build/rudazare" example_catchment.ini -diagfile:output/diagnostics.xml > output/console.txt) || {
  tail -n 20 "$smoke/output/console.txt"; echo "the example catchment run failed"; exit 1; }
xmllint --noout "$smoke/output/diagnostics.xml"
tail -n 3 "$smoke/output/console.txt"
cp examples/example_catchment_daily.ini "$smoke/"
(cd "$smoke" && "$top/build/rudazare" example_catchment_daily.ini -diagfile:output/diagnostics_daily.xml \
   > output/console_daily.txt) || {
  tail -n 20 "$smoke/output/console_daily.txt"; echo "the daily example catchment run failed"; exit 1; }
xmllint --noout "$smoke/output/diagnostics_daily.xml"
cp examples/example_catchment_surface_tracers.ini "$smoke/"
(cd "$smoke" && "$top/build/rudazare" example_catchment_surface_tracers.ini \
   -diagfile:output/diagnostics_surface_tracers.xml > output/console_surface_tracers.txt) || {
  tail -n 20 "$smoke/output/console_surface_tracers.txt"; echo "the surface tracer example run failed"; exit 1; }
xmllint --noout "$smoke/output/diagnostics_surface_tracers.xml"

phase "sanitizer build"
# The sanitizer and fuzz builds compile the model's libraries in batches
# (they are made once from scratch); the release build compiles every file on
# its own, so a file that misses an include of its own still fails there.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DRUDAZARE_SANITIZE=ON \
      -DRUDAZARE_BENCH=OFF -DRUDAZARE_UNITY_LIBRARIES=ON >/dev/null
cmake --build build-asan --parallel "$jobs"
phase "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee "$logs/sanitizers.txt"

phase "fuzz build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
      -DRUDAZARE_FUZZ=ON -DRUDAZARE_TESTS=OFF -DRUDAZARE_BENCH=OFF -DRUDAZARE_UNITY_LIBRARIES=ON >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target fuzz_all
phase "fuzz targets"
# The targets run side by side, as many at once as there are cores, each
# into a log of its own; a target that finds a fault fails the script after
# every target has had its time.
fuzz_one() {
  local target=$1 name corpus
  name=$(basename "$target")
  corpus="$(pwd)/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("$(pwd)/fuzz/seeds/$name")
  local rc=0
  "$target" -max_total_time="$fuzz_seconds" -max_len=65536 -print_final_stats=0 "$corpus" "${seeds[@]}" \
    > "$logs/fuzz_$name.txt" 2>&1 || rc=$?
  echo "$rc" > "$logs/fuzz_$name.rc"
}
shopt -s nullglob
fuzz_names=()
for target in build-fuzz/fuzz-targets/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_names+=("$(basename "$target")")
  fuzz_one "$target" &
done
wait
fuzz_failed=0
for name in "${fuzz_names[@]}"; do
  echo "-- $name for ${fuzz_seconds}s"
  tail -n 3 "$logs/fuzz_$name.txt"
  [ "$(cat "$logs/fuzz_$name.rc")" = 0 ] || { echo "the fuzz target $name failed"; fuzz_failed=1; }
done
[ "$fuzz_failed" = 0 ]
tree_after=$(tree_state)
if [ "$tree_after" != "$tree_before" ]; then
  echo "the tests changed or left files in the source tree:"
  diff <(printf '%s\n' "$tree_before") <(printf '%s\n' "$tree_after") || true
  exit 1
fi
phase ""
slowest release "$logs/release.txt"
slowest sanitizer "$logs/sanitizers.txt"
echo "time per phase (${SECONDS} s in all):"
printf '%s\n' "${phase_lines[@]}"
echo "== all tests passed"
