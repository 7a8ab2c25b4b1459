#!/usr/bin/env bash
# Runs the code of the top-level README.md against the program, so that the
# README cannot drift from it:
# - the example catchment runs for three days in a scratch folder, with the
#   README's observed-discharge lines of "[routing_model]" and a synthetic
#   table for the outlet, so that the routed table carries its
#   goodness-of-fit blocks; one-day runs write binary and netCDF grids; a
#   copy whose temperature station file is missing fails with 49;
# - every ```python block runs in the folder of the three-day run (a block
#   that names WriteAsciiGrids = 0 or WriteNetcdfGrids = 1 in the folder of
#   that run): the blocks that import pandas, numpy or xarray where a python3
#   with them exists, the standard-library ones wherever python3 exists;
# - every ```sh block runs in the folder of the failed run and must print
#   its full exit code, and in the folder of the run that ended 0 must print 0;
# - every line of a ```bash block must be a command that CI runs: a line of
#   .ci/run or scripts/test.sh holds it;
# - the options of the ```text block with the calling synopsis are options
#   the program's usage or its argument reader knows;
# - every file the example run writes outside its output folder is named in
#   the README;
# - every code that src/ throws as a number is named in its exit codes.
# Arguments: the program, the example generator, the source folder.
set -euo pipefail
program=$1
generator=$2
source=$3
readme="$source/README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "README check: $*" >&2; exit 1; }

# The fenced blocks of the README, one file per block: block_<n>.<tag>.
# A block inside a list item is indented; its lines lose that indentation.
awk -v dir="$work" '
  /^ *```/ {
    if (inside) { inside = 0; close(file); next }
    indent = index($0, "`") - 1
    tag = substr($0, indent + 4); if (tag == "") tag = "none"
    inside = 1; n++; file = sprintf("%s/block_%02d.%s", dir, n, tag); printf "" > file; next
  }
  inside { print substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0 > file }
' "$readme"
ls "$work"/block_* >/dev/null 2>&1 || fail "no fenced code block found"
for f in "$work"/block_*; do
  case "${f##*.}" in
    python|sh|bash|text) ;;
    *) fail "block $(basename "$f") has no language this check knows (python, sh, bash, text)";;
  esac
done

# The run that succeeds: the example for 1-3 June.
ok="$work/run"
mkdir -p "$ok/output"
"$generator" "$ok/input" >/dev/null
sed -e 's/^endday = 30$/endday = 3/' "$source/examples/example_catchment.ini" > "$ok/example_catchment.ini"
grep -q '^endday = 3$' "$ok/example_catchment.ini" || fail "the example's end day was not found"
if grep -q '^none  *no observed discharge' "$ok/example_catchment.ini"; then
  # Observed discharge of the outlet (subbasin 3), in mm per step.
  awk 'BEGIN { print "observed discharge at the outlet"; print "YY\tMM\tDD\tHH\toutlet"
               for (d = 1; d <= 3; d++) for (h = 1; h <= 24; h++)
                 printf "2001\t6\t%d\t%d\t%.5f\n", d, h, 0.01 + 0.001 * h }' > "$ok/input/observed.txt"
  # The README's lines of "[routing_model]" for it replace the example's
  # four lines from the table's name to the steps before the comparison.
  lines=$(grep -l '^\./input/observed\.txt' "$work"/block_*.text | head -n 1)
  [ -n "$lines" ] || fail "the README shows no observed-discharge lines of [routing_model]"
  awk -v lines="$lines" '
    /^none  *no observed discharge/ { while ((getline l < lines) > 0) print l; skip = 1; next }
    skip && /steps before the goodness of fit/ { skip = 0; next }
    !skip { print }
  ' "$ok/example_catchment.ini" > "$ok/with_observed.ini"
  mv "$ok/with_observed.ini" "$ok/example_catchment.ini"
  grep -q '^\./input/observed\.txt' "$ok/example_catchment.ini" || fail "the observed table was not switched on"
fi
(cd "$ok" && OMP_NUM_THREADS=2 "$program" example_catchment.ini -diagfile:output/diagnostics.xml >console.txt 2>&1) ||
  { tail -n 20 "$ok/console.txt"; fail "the example run failed"; }
# The outlet (the last column) is compared: its shift-0 R-square is a figure.
awk -F'\t' '$1 == "LIN. R-SQUARE" && $2 == "0" && $NF != "-9999.0000" { found = 1 } END { exit !found }' \
  "$ok/output/routed_discharge.stat" || fail "the routed table has no goodness-of-fit figure for the outlet"

# A run of one day that writes binary grids (blocks that say so run there).
bin="$work/binary"
mkdir -p "$bin/output"
ln -s "$ok/input" "$bin/input"
sed -e 's/^endday = 3$/endday = 1/' -e 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = 0/' "$ok/example_catchment.ini" \
  > "$bin/example_catchment.ini"
grep -q '^WriteAsciiGrids = 0$' "$bin/example_catchment.ini" || fail "the example's WriteAsciiGrids was not found"
(cd "$bin" && OMP_NUM_THREADS=2 "$program" example_catchment.ini -diagfile:output/diagnostics.xml >console.txt 2>&1) ||
  { tail -n 20 "$bin/console.txt"; fail "the example run with binary grids failed"; }

# A run of one day that writes netCDF grids and stacks.
nc="$work/netcdf"
mkdir -p "$nc/output"
ln -s "$ok/input" "$nc/input"
sed -e 's/^endday = 3$/endday = 1/' -e 's/^WriteNetcdfGrids = 0$/WriteNetcdfGrids = 1/' "$ok/example_catchment.ini" \
  > "$nc/example_catchment.ini"
grep -q '^WriteNetcdfGrids = 1$' "$nc/example_catchment.ini" || fail "the example's WriteNetcdfGrids was not found"
(cd "$nc" && OMP_NUM_THREADS=2 "$program" example_catchment.ini -diagfile:output/diagnostics.xml >console.txt 2>&1) ||
  { tail -n 20 "$nc/console.txt"; fail "the example run with netCDF grids failed"; }

# The run that fails: its temperature station file is missing (code 49).
bad="$work/failed"
mkdir -p "$bad/output"
cp -r "$ok/input" "$bad/input"
rm "$bad/input/temperature.dat"
cp "$ok/example_catchment.ini" "$bad/"
status=0
(cd "$bad" && "$program" example_catchment.ini -diagfile:output/diagnostics.xml >console.txt 2>&1) || status=$?
[ "$status" -eq 49 ] || fail "the run without its station file ended with $status, not 49"

# Python: the interpreter with pandas and numpy, if any; else any python3.
full=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null 2>&1 && "$p" -c 'import pandas, numpy' >/dev/null 2>&1; then full=$p; break; fi
done
plain=${full:-$(command -v python3 || true)}
withXarray=""
if [ -n "$full" ] && "$full" -c 'import xarray, netCDF4' >/dev/null 2>&1; then withXarray=$full; fi
# All blocks of one interpreter run in one process (each in a namespace of
# its own), so pandas is imported once.
runner='import sys, traceback
for name in sys.argv[1:]:
    try:
        exec(compile(open(name).read(), name, "exec"), {"__name__": "__main__"})
    except Exception:
        print(open(name).read()); traceback.print_exc(); sys.exit("python block " + name + " failed")
print(len(sys.argv) - 1)'
needing=() binary=() netcdf=() standard=()
for f in "$work"/block_*.python; do
  [ -e "$f" ] || continue
  if grep -q 'WriteAsciiGrids = 0' "$f"; then binary+=("$f")
  elif grep -q 'WriteNetcdfGrids = 1' "$f"; then netcdf+=("$f")
  elif grep -qE '^(import|from) (pandas|numpy)' "$f"; then needing+=("$f")
  else standard+=("$f"); fi
done
ran=0
for set in needing binary netcdf; do
  declare -n blocks=$set
  [ ${#blocks[@]} -gt 0 ] || continue
  folder=$ok
  [ "$set" = binary ] && folder=$bin
  [ "$set" = netcdf ] && folder=$nc
  python=$full
  [ "$set" = netcdf ] && python=$withXarray
  if [ -n "$python" ]; then
    out=$(cd "$folder" && "$python" -c "$runner" "${blocks[@]}") || { echo "$out"; fail "a python block failed"; }
    ran=$((ran + ${out##*$'\n'}))
  else
    echo "skipped: ${#blocks[@]} python blocks (no python3 with pandas, numpy and xarray)"
  fi
done
if [ ${#standard[@]} -gt 0 ]; then
  if [ -n "$plain" ]; then
    out=$(cd "$ok" && "$plain" -c "$runner" "${standard[@]}") || { echo "$out"; fail "a python block failed"; }
    ran=$((ran + ${out##*$'\n'}))
  else
    echo "skipped: ${#standard[@]} python blocks (no python3)"
  fi
fi
echo "python blocks run: $ran"

# Shell blocks: in the folder of the failed run, printing its exit code.
for f in "$work"/block_*.sh; do
  [ -e "$f" ] || continue
  out=$(cd "$bad" && bash -e "$f") || { cat "$f"; fail "shell block $(basename "$f") failed"; }
  [ "$out" = "49" ] || { cat "$f"; fail "shell block $(basename "$f") printed \"$out\", not the failed run's code 49"; }
  # In the folder of the run that ended 0, whose diagnostics file holds no
  # "Program aborted" entry, the block falls back to the process status.
  out=$(cd "$ok" && bash -e "$f") || { cat "$f"; fail "shell block $(basename "$f") failed after a run that ended 0"; }
  [ "$out" = "0" ] || { cat "$f"; fail "shell block $(basename "$f") printed \"$out\" after a run that ended 0"; }
done

# Commands that CI runs.
for f in "$work"/block_*.bash; do
  [ -e "$f" ] || continue
  while IFS= read -r line; do
    command=$(printf '%s' "$line" | sed -e 's/[[:space:]]*#.*$//' -e 's/[[:space:]]*$//')
    [ -n "$command" ] || continue
    grep -qF -- "$command" "$source/.ci/run" "$source/scripts/test.sh" ||
      fail "\"$command\" of the README is run neither by .ci/run nor by scripts/test.sh"
  done <"$f"
done

# The calling synopsis: each of its options is one the program's usage or
# its argument reader (src/shell) knows.
usage=$("$program" 2>&1 || true)
for f in "$work"/block_*.text; do
  [ -e "$f" ] || continue
  grep -q '^rudazare ' "$f" || continue
  for option in $(grep -o -- '-[a-zA-Z]\+' "$f" | sort -u); do
    case "$usage" in *"$option"*) continue;; esac
    grep -rqF -- "\"$option" "$source/src/shell" ||
      fail "option $option of the synopsis is neither in the program's usage nor read by it"
  done
done

# Every file the run wrote outside its output folder is named in the README.
while IFS= read -r file; do
  name=$(basename "$file")
  grep -qF -- "$name" "$readme" || fail "the run writes \"$name\" outside its output folder, and the README does not name it"
done < <(cd "$ok" && find . -type f ! -path './output/*' ! -path './input/*' ! -name example_catchment.ini ! -name console.txt)
# Every code that src/ throws as a number (both values of a thrown choice)
# is named in the README's section on exit codes.
section=$(awk '/^## Exit codes/ {on = 1; next} /^## / {on = 0} on' "$readme")
[ -n "$section" ] || fail "the README has no section \"## Exit codes\""
for code in $(grep -rhoE 'throw [^;]*;' "$source/src" | grep -E '^throw (-?[0-9]+|[^;?]*\?[^;]*);$' |
                grep -oE '(^|[^[:alnum:]_.])-?[0-9]+' | grep -oE -- '-?[0-9]+' | sort -un); do
  grep -qE -- "(^|[^0-9.])$code([^0-9.]|\\.([^0-9]|\$)|\$)" <<<"$section" ||
    fail "src/ throws $code, which the README's exit codes do not name"
done
echo "README code checked"
