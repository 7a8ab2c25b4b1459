#!/usr/bin/env bash
# Installs what the model needs to build and test on Debian.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-dev
          libnetcdf-dev libnetcdf-c++4-dev netcdf-bin libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils)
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
