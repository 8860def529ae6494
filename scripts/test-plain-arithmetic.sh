#!/usr/bin/env bash
# The core built with the plain path of its complex arithmetic (each part in
# turn, CMake preset plain-arithmetic, build-plain-arithmetic/) instead of the
# packed-double (SSE2) instructions this machine has: the core's own tests and
# the golden results, which the plain path must reproduce bit for bit. Run by
# scripts/test.sh; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

build() {
  cmake --preset plain-arithmetic > /dev/null && cmake --build --preset plain-arithmetic -j"$jobs"
}

status=0
if timed "plain arithmetic build" build; then
  timed "plain arithmetic tests" run_ctest "plain arithmetic" build-plain-arithmetic || status=1
else
  record "plain arithmetic" 0 0 "build failed"
  status=1
fi
finish || status=1
exit "$status"
