#!/usr/bin/env bash
# Sanitizer builds of the test suite, run by scripts/test.sh after the plain
# ctest run. Exits non-zero on any failure or sanitizer report.
#
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer (clang, every
#               report fatal): the whole ctest suite, Python tests included
#               (the sanitizer runtime is preloaded into /usr/bin/python3).
#               The Windows DLL checks are left out: they test the cross-built
#               DLLs, which no sanitizer instruments.
#   build-tsan  ThreadSanitizer (clang): the concurrency test, which calls every
#               C API function from eight threads at once, and the tests of the
#               front end's threaded evaluation engine.
#
# Usage: bash scripts/test-sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
python=/usr/bin/python3

# Sanitizer flags belong to these build folders only: they are passed at
# configure time, so the project's own targets keep their per-target options.
common=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DPython3_EXECUTABLE="$python" -DKELVARA_BUILD_BENCHMARKS=OFF)

run_asan() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # One shared sanitizer runtime for every executable and library: the C
  # executables, the C++ ones and Python (which preloads it) then agree on it.
  local runtime
  runtime=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
  local link="-fsanitize=address,undefined -shared-libsan -Wl,-rpath,$(dirname "$runtime")"
  cmake -S . -B build-asan "${common[@]}" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link"
  cmake --build build-asan -j"$jobs"

  export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E "$python_tests|$windows_tests"
  # Python loads the instrumented extension module into an uninstrumented
  # interpreter, so the runtime must be the first library loaded. The
  # interpreter keeps objects alive at exit by design: leak checks are off.
  LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -R "$python_tests" -E "$windows_tests"
}

run_tsan() {
  local flags="-fsanitize=thread -fno-omit-frame-pointer"
  cmake -S . -B build-tsan "${common[@]}" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
  cmake --build build-tsan -j"$jobs" --target kelvara_concurrency_test kelvara_frontend_tests
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ./build-tsan/tests/concurrency/kelvara_concurrency_test
  # The front end's evaluation engine runs its points on a thread pool.
  ./build-tsan/tests/frontend/kelvara_frontend_tests --gtest_filter='Engine.*'
}

# ctest names of the Python tests and of the Windows DLL checks.
python_tests='python'
windows_tests='windows|wine|dll'

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(asan tsan)
for b in "${builds[@]}"; do
  case "$b" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "unknown sanitizer build: $b" >&2; exit 2 ;;
  esac
done
echo "Sanitizer builds passed."
