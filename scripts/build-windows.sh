#!/usr/bin/env bash
# Cross-builds Kelvara.dll for 32-bit and 64-bit Windows with MinGW-w64: the
# CMake presets windows-x86 and windows-x64, in build-windows-x86/ and
# build-windows-x64/ (the DLL in bin/ of each, next to the 64-bit test host).
# The native test suite checks both DLLs and runs the 64-bit one under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KELVARA_JOBS:-$(nproc)}
for preset in windows-x86 windows-x64; do
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" -j"$jobs"
done
echo "Kelvara.dll: build-windows-x86/bin/Kelvara.dll (32-bit), build-windows-x64/bin/Kelvara.dll (64-bit)"
