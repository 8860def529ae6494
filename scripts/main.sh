#!/usr/bin/env bash
# Builds the kelvara command-line tool and runs its main job: the embedded
# default example, the hemispherical emittance of an oxidised silicon wafer with
# a nitride film from 0.4 to 20 µm at 300 K and 1000 K, printed as a short table.
#
# The tool alone is built, in a folder of its own (CMake preset cli,
# build-cli/), so that this never changes what scripts/test.sh builds or tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --minimal
cmake --preset cli > /dev/null
cmake --build --preset cli -j"${KELVARA_JOBS:-$(nproc)}" > /dev/null
./build-cli/cli/kelvara
