#!/usr/bin/env bash
# Rewrites the golden result files of tests/golden from the current code.
# Allowed only in a commit of its own, made when an issue says that results
# change (see tests/golden/README.md).
#
# Usage: bash scripts/regenerate-golden.sh [build folder]   (default: build-golden)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-golden}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 \
      -DKELVARA_BUILD_TESTS=ON -DKELVARA_BUILD_HOST=ON -DKELVARA_TEST_WINDOWS_DLLS=OFF
cmake --build "$build" -j"$(nproc)" --target kelvara_golden
"$build/tests/golden/kelvara_golden" generate tests/golden
git status --short tests/golden
