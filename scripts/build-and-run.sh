#!/usr/bin/env bash
# Installs the dependencies, builds the release program and runs it on the example catchment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel
cd examples
set +e
../build/rudazare -diagfile:../build/example_diag.xml
status=$?
set -e
echo "rudazare exited with status $status"
