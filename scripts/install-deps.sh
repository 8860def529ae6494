#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libyaml-cpp-dev libeigen3-dev
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-matplotlib python3-pytest
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
  clang libclang-rt-14-dev clang-format python3-flake8
  python3-scipy python3-distributed
  libsleef-dev
  python3-pip python3-venv python3-setuptools python3-wheel dpkg-dev help2man
  libcpp-httplib-dev libjs-d3 chromium chromium-driver python3-selenium
)
if [ "${1:-}" = "--minimal" ]; then
  # Enough to build the library and the command-line tool.
  packages=(cmake g++ make pkg-config libcli11-dev nlohmann-json3-dev libyaml-cpp-dev libeigen3-dev libsleef-dev
            libcpp-httplib-dev libjs-d3)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
