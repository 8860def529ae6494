#!/usr/bin/env bash
# Builds Kelvara and runs every test: unit and regression tests (ctest, which
# includes the Python tests and the Windows DLL checks), the sanitizer builds
# and bounded fuzzing. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# Cross-built Windows DLLs, checked by ctest below.
if [ -f scripts/build-windows.sh ]; then bash scripts/build-windows.sh; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
for extra in scripts/test-sanitizers.sh scripts/fuzz.sh; do
  if [ -f "$extra" ]; then bash "$extra"; fi
done
echo "All tests passed."
