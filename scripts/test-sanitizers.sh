#!/usr/bin/env bash
# Sanitizer builds of the test suite, run by scripts/test.sh alongside the
# release build and its tests. Exits non-zero on any failure or sanitizer
# report; prints the time of each build and test step.
#
#   asan  CMake preset asan (build-asan): AddressSanitizer +
#         UndefinedBehaviorSanitizer (clang, every report fatal), the whole
#         ctest suite, Python tests included (the sanitizer runtime is
#         preloaded into /usr/bin/python3). The preset leaves out the Windows
#         DLL checks (the cross-built DLLs, which no sanitizer instruments) and
#         the install checks (which build uninstrumented copies of their own).
#   tsan  CMake preset tsan (build-tsan): ThreadSanitizer (clang), the
#         concurrency test, which calls every C API function from eight
#         threads at once, the tests of the front end's threaded engine and
#         those of the command line's streamed output.
#
# Usage: bash scripts/test-sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# ctest names of the tests that load the Python package or the library into Python.
python_tests='^(python|badinput\.python|cli\.fit$|cli\.dll_substrate$)'

build_preset() {
  cmake --preset "$1" > /dev/null && cmake --build --preset "$1" -j"$jobs"
}

run_asan() {
  if ! timed "ASan+UBSan build" build_preset asan; then
    record "ASan+UBSan" 0 0 "build failed"
    return 1
  fi
  timed "ASan+UBSan tests" asan_tests
}

asan_tests() {
  local status=0
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "ASan+UBSan" build-asan -E "$python_tests" || status=1
  # Python loads the instrumented extension module into an uninstrumented
  # interpreter, so the runtime must be the first library loaded. The
  # interpreter keeps objects alive at exit by design: leak checks are off.
  LD_PRELOAD=$(clang -print-file-name=libclang_rt.asan-x86_64.so) \
  ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "ASan+UBSan, Python" build-asan -R "$python_tests" || status=1
  return "$status"
}

run_tsan() {
  if ! timed "ThreadSanitizer build" build_preset tsan; then
    record "ThreadSanitizer" 0 0 "build failed"
    return 1
  fi
  timed "ThreadSanitizer tests" tsan_tests
}

tsan_tests() {
  local status=0
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_gtest "ThreadSanitizer, C API" ./build-tsan/tests/concurrency/kelvara_concurrency_test || status=1
  # The front end's evaluation engine and the emittance quadrature run their
  # points on threads.
  run_gtest "ThreadSanitizer, engine" ./build-tsan/tests/frontend/kelvara_frontend_tests \
    --gtest_filter='Engine.*:Emittance.IndependentOfThreads*:Emittance.AFailingSpectrum*' || status=1
  # The command line's streamed output: chunks made on threads, taken in order.
  run_gtest "ThreadSanitizer, streamed output" ./build-tsan/tests/cli/kelvara_stream_tests || status=1
  return "$status"
}

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(asan tsan)
status=0
for b in "${builds[@]}"; do
  case "$b" in
    asan) run_asan || status=1 ;;
    tsan) run_tsan || status=1 ;;
    *) echo "unknown sanitizer build: $b" >&2; exit 2 ;;
  esac
done
finish || status=1
exit "$status"
