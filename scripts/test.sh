#!/usr/bin/env bash
# Builds Kelvara and runs every test, phase by phase, and ends with a summary
# of the tests each phase ran and passed:
#
#   plain             the whole ctest suite of the release build (CMake preset
#                     release, build/): unit and regression tests, Python
#                     tests, the checks of the cross-built Windows DLLs
#                     (presets windows-x86 and windows-x64) and the 64-bit DLL
#                     under wine64
#   install checks    the ctest tests labelled install: cmake --install into a
#                     temporary prefix with consumer programs, pip install
#                     into a virtual environment, the Debian package
#   sanitizers        scripts/test-sanitizers.sh (ASan+UBSan, ThreadSanitizer)
#   fuzzing           scripts/fuzz.sh (each target for a bounded time)
#
# Every folder is configured from a preset that states every option, and ctest
# fails when it finds no test. Every phase runs even after one fails; the
# script exits non-zero when any phase failed or ran nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/common.sh

status=0
if bash scripts/build-windows.sh && cmake --preset release && cmake --build --preset release -j"$jobs"; then
  run_ctest "plain" build -LE '^install$' || status=1
  run_ctest "install checks" build -L '^install$' || status=1
else
  record "plain" 0 0 "build failed"
  record "install checks" 0 0 "build failed"
  status=1
fi
bash scripts/test-sanitizers.sh || status=1
bash scripts/fuzz.sh || status=1

if print_summary && [ "$status" -eq 0 ]; then
  echo "All tests passed."
else
  echo "Some tests FAILED (see above)." >&2
  status=1
fi
rm -f "$KELVARA_SUMMARY"
exit "$status"
