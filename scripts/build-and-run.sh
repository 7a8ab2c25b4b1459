#!/usr/bin/env bash
# Installs the dependencies, builds the release program and the example
# generator only (not the tests and benchmarks), generates the input
# files of the example catchment and runs the model on it.  Exits with the
# model's exit status.
#
# RUDAZARE_BUILD_DIR names another build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${RUDAZARE_BUILD_DIR:-build}"
bash scripts/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel --target rudazare generate_example_catchment
build_dir="$(cd "$build_dir" && pwd)"

# The input files are made anew each time (the same files every time); the
# outputs of an earlier run are removed.
"$build_dir/examples/generate_example_catchment" examples/input
rm -rf examples/output
mkdir -p examples/output

cd examples
set +e
"$build_dir/rudazare" example_catchment.ini -diagfile:output/diagnostics.xml
status=$?
set -e
echo "outputs of the run:  $(pwd)/output/"
echo "diagnostics file:    $(pwd)/output/diagnostics.xml"
echo "routed discharge:    $(pwd)/output/routed_discharge.stat"
echo "rudazare exited with status $status"
exit "$status"
