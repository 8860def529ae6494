#!/usr/bin/env bash
# Builds Kelvara and runs every test, phase by phase, and ends with a summary
# of the tests each phase ran and passed and the time of each step:
#
#   formatting        scripts/check-format.sh (clang-format, the Python linter)
#   plain             the whole ctest suite of the release build (CMake preset
#                     release, build/): unit and regression tests, Python
#                     tests, the checks of the cross-built Windows DLLs
#                     (presets windows-x86 and windows-x64) and the 64-bit DLL
#                     under wine64
#   install checks    the ctest tests labelled install: cmake --install into a
#                     temporary prefix with consumer programs, pip install
#                     into a virtual environment, the Debian package
#   plain arithmetic  scripts/test-plain-arithmetic.sh: the core built without
#                     its packed-double (SSE2) code, its tests and the golden
#                     results
#   sanitizers        scripts/test-sanitizers.sh (ASan+UBSan, ThreadSanitizer)
#   fuzzing           scripts/fuzz.sh (each target for a bounded time)
#
# Two lanes run side by side: the formatting check, the release build, its
# tests, the install checks, the plain-arithmetic check and ThreadSanitizer
# in the foreground; ASan+UBSan (the longest build and test run) and the
# fuzzing behind them at a lower CPU priority (nice), so that they take the
# cores the foreground leaves idle (while it runs tests, or waits on a serial
# step) without slowing it down much. Their output goes to
# build-logs/background.log and is shown after the foreground's.
# KELVARA_OVERLAP=0 runs the lanes one after the other.
#
# Every folder is configured from a preset that states every option, and ctest
# fails when it finds no test. Every phase runs even after one fails; the
# script exits non-zero when any phase failed or ran nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
started=$(date +%s)
timed "install dependencies" bash scripts/install-deps.sh

build_release() {
  cmake --preset release && cmake --build --preset release -j"$jobs"
}

foreground() {
  local status=0
  timed "formatting check" bash scripts/check-format.sh || status=1
  if timed "Windows DLLs build" bash scripts/build-windows.sh && timed "release build" build_release; then
    timed "plain tests" run_ctest "plain" build -LE '^install$' || status=1
    timed "install checks" run_ctest "install checks" build -L '^install$' || status=1
  else
    record "plain" 0 0 "build failed"
    record "install checks" 0 0 "build failed"
    status=1
  fi
  bash scripts/test-plain-arithmetic.sh || status=1
  bash scripts/test-sanitizers.sh tsan || status=1
  return "$status"
}

# The longest builds and runs: they start at once and go on while the
# foreground builds and tests.
background() {
  local status=0
  bash scripts/test-sanitizers.sh asan || status=1
  bash scripts/fuzz.sh || status=1
  return "$status"
}

# Each lane records into files of its own, so that the summary lists the
# phases in the same order on every run.
summaries=$KELVARA_SUMMARY
times_file=$KELVARA_TIMES
lane_files=()
for lane in foreground background; do
  lane_files+=("$(mktemp)" "$(mktemp)")
done

status=0
mkdir -p build-logs
if [ "${KELVARA_OVERLAP:-1}" = 0 ]; then
  KELVARA_SUMMARY=${lane_files[0]} KELVARA_TIMES=${lane_files[1]} foreground || status=1
  KELVARA_SUMMARY=${lane_files[2]} KELVARA_TIMES=${lane_files[3]} background || status=1
else
  echo "ASan+UBSan and the fuzzing run alongside; their output: build-logs/background.log (shown at the end)"
  (
    renice -n 10 -p "$BASHPID" > /dev/null
    KELVARA_SUMMARY=${lane_files[2]} KELVARA_TIMES=${lane_files[3]} background
  ) > build-logs/background.log 2>&1 &
  background_pid=$!
  KELVARA_SUMMARY=${lane_files[0]} KELVARA_TIMES=${lane_files[1]} foreground || status=1
  wait "$background_pid" || status=1
  echo
  echo "==== output of ASan+UBSan and the fuzzing (build-logs/background.log)"
  cat build-logs/background.log
fi
cat "${lane_files[0]}" "${lane_files[2]}" >> "$summaries"
cat "${lane_files[1]}" "${lane_files[3]}" >> "$times_file"
rm -f "${lane_files[@]}"
KELVARA_SUMMARY=$summaries
KELVARA_TIMES=$times_file

if print_summary && [ "$status" -eq 0 ]; then
  print_times $(($(date +%s) - started))
  echo "All tests passed."
else
  print_times $(($(date +%s) - started))
  echo "Some tests FAILED (see above)." >&2
  status=1
fi
rm -f "$KELVARA_SUMMARY" "$KELVARA_TIMES"
exit "$status"
