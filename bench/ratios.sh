#!/usr/bin/env bash
# Speed of the optics against a baseline commit, as ratios measured in one run:
# builds the baseline's kelvara_bench in a temporary folder (git archive, so the
# worktree is untouched), builds this tree's, runs both on the same workloads
# alternately (three rounds, the fastest of each kept, CPU time per evaluation)
# and checks the targets. Exits non-zero when a target is missed.
#
# Usage: bash bench/ratios.sh [baseline commit]   (default: 0afd319, the
#        last commit before the film stacks were solved once for both polarizations)
# Not a test: timings belong here, never in ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=${1:-0afd319}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive "$baseline" | tar -x -C "$work"
options=(-DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 -DKELVARA_TEST_WINDOWS_DLLS=OFF)
cmake -S "$work" -B "$work/build" "${options[@]}" > /dev/null
cmake --build "$work/build" -j"$(nproc)" --target kelvara_bench > /dev/null
cmake -S . -B build "${options[@]}" > /dev/null
cmake --build build -j"$(nproc)" --target kelvara_bench > /dev/null
filter='^(coh/coherent5|coh/coherent50|incoh/wafer|film_stack/coherent5|c_api_incoh/wafer|hemi_incoh/wafer|(math_floor/)?(coh/coherent5|coh/coherent50|incoh/wafer|film_stack/coherent5|c_api_incoh/wafer))$'
for round in 1 2 3; do
  for side in baseline current; do
    bench=build/bench/kelvara_bench
    [ "$side" = baseline ] && bench="$work/build/bench/kelvara_bench"
    "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.3 2>/dev/null |
      sed -n '/^workload/,/^$/p' | grep -v '^workload' | grep -v '^$' | sed "s|^|$side |"
  done
done > "$work/timings.txt"
/usr/bin/python3 - "$work/timings.txt" <<'PY'
import sys
best = {}
for line in open(sys.argv[1]):
    side, name, ns, _tmm, _xtmm, floor, xmath, *_ = line.split()
    key = (side, name)
    ns, floor = float(ns), float(floor)
    if key not in best or ns < best[key][0]:
        best[key] = (ns, floor)
# Speed-up targets (baseline time / current time) and the floor ratio.
targets = {"incoh/wafer": 2.5, "c_api_incoh/wafer": 2.5, "hemi_incoh/wafer": 2.5,
           "coh/coherent5": 1.3, "coh/coherent50": 1.3, "film_stack/coherent5": 1.3}
floor_limit = 1.3
missed = 0
print(f"{'workload':24s} {'baseline ns':>12s} {'current ns':>11s} {'speed-up':>9s} {'target':>7s} {'x floor':>8s}")
for name, target in targets.items():
    b, c = best.get(("baseline", name)), best.get(("current", name))
    if b is None or c is None:
        print(f"{name:24s} not measured"); missed += 1; continue
    ratio = b[0] / c[0]
    x_floor = c[0] / c[1] if c[1] == c[1] and c[1] > 0 else float("nan")
    ok = ratio >= target and (x_floor != x_floor or x_floor <= floor_limit)
    missed += not ok
    print(f"{name:24s} {b[0]:12.0f} {c[0]:11.0f} {ratio:9.2f} {target:7.2f} {x_floor:8.2f} {'' if ok else 'MISSED'}")
sys.exit(1 if missed else 0)
PY
