#!/usr/bin/env bash
# Installs what the model needs to build and test on Debian (python3 with
# pandas, numpy and xarray runs the README's code on the example's outputs).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-dev
          libnetcdf-dev libnetcdf-c++4-dev netcdf-bin libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils
          python3-pandas python3-numpy python3-xarray python3-netcdf4)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi
