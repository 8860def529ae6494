#!/usr/bin/env bash
# Builds the kelvara command-line tool and runs its main job: the embedded
# default example, the hemispherical emittance of an oxidised silicon wafer with
# a nitride film from 0.4 to 20 µm at 300 K and 1000 K, printed as a short table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --minimal
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_BENCHMARKS=OFF \
      -DKELVARA_BUILD_PYTHON=OFF -DKELVARA_BUILD_HOST=OFF -DKELVARA_BUILD_CLI=ON > /dev/null
cmake --build build -j"$(nproc)" --target kelvara_cli > /dev/null
./build/cli/kelvara
