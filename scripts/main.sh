#!/usr/bin/env bash
# Builds Kelvara and runs its main job on the embedded default example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --minimal
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCHMARKS=OFF \
      -DKELVARA_BUILD_PYTHON=OFF -DKELVARA_BUILD_HOST=OFF > /dev/null
cmake --build build -j"$(nproc)" --target kelvara_constants_tour > /dev/null
./build/examples/kelvara_constants_tour
