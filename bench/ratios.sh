#!/usr/bin/env bash
# Speed of the optics against a baseline commit, as ratios measured in one run:
# builds the baseline's kelvara_bench in a temporary folder (git archive, so the
# worktree is untouched), builds this tree's, runs both on the same workloads
# alternately (three rounds, the fastest of each kept, CPU time per evaluation)
# and checks the targets, the speed-ups against the baseline. For every
# workload it reports, as a figure without a target, the time against the
# math-library calls it makes, timed on the arguments it passes them (its
# floor): the DLL path's own code is now about as much as those calls, and a
# batched rewrite would gain little and put its bits at risk, so the floor
# target was retired. The baseline's bench knows only the
# older floor on synthetic arguments; its "before" table shows that one.
# Prints the machine load (uptime) with the figures; a shared machine is noisy.
# Exits non-zero when a target is missed.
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
if command -v ccache > /dev/null; then
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$work" -B "$work/build" "${options[@]}" > /dev/null
cmake --build "$work/build" -j3 --target kelvara_bench > /dev/null
# This tree in a folder of its own, so that the options above do not change build/.
cmake -S . -B build-ratios "${options[@]}" > /dev/null
cmake --build build-ratios -j3 --target kelvara_bench > /dev/null
# The baseline times the workloads with speed-up targets and their floors (the
# "before" of the tables); this tree times every workload and the
# math-library floor of each (the floor ratio is reported, not a target).
targets='coh/coherent5|coh/coherent50|incoh/wafer|film_stack/coherent5|c_api_incoh/wafer|hemi_incoh/wafer'
for round in 1 2 3; do
  for side in baseline current; do
    if [ "$side" = baseline ]; then
      bench="$work/build/bench/kelvara_bench"
      filter="^(math_floor/)?($targets)\$"
    else
      bench=build-ratios/bench/kelvara_bench
      filter='^(math_floor/|math_synthetic/|math_chain/)?[a-z_]+/(coherent[0-9]+|wafer)$'
    fi
    "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.3 2>/dev/null |
      sed -n '/^workload/,/^$/p' | grep -v '^workload' | grep -v '^$' | sed "s|^|$side |"
  done
done > "$work/timings.txt"
uptime
/usr/bin/python3 - "$work/timings.txt" <<'PY'
import math
import sys
best = {}
context = {}
calls = {}
for line in open(sys.argv[1]):
    side, name, ns, _tmm, _xtmm, floor, _xmath, *rest = line.split()
    key = (side, name)
    ns, floor = float(ns), float(floor)
    old = best.get(key, (math.inf, math.inf))
    best[key] = (min(ns, old[0]), min(floor, old[1]) if not math.isnan(floor) else old[1])
    calls[key] = " ".join(rest[-8:])
    # This tree's rows also carry the calls on synthetic arguments and the
    # calls chained one after another (context, not targets).
    if len(rest) == 12:
        synthetic, chain = float(rest[0]), float(rest[2])
        old = context.get(key, (math.inf, math.inf))
        context[key] = (min(synthetic, old[0]), min(chain, old[1]))
# Speed-up targets (baseline time / current time); the floor ratio of every
# workload (current time / time of the math-library calls it makes) is shown
# without a target.
targets = {"incoh/wafer": 2.5, "c_api_incoh/wafer": 2.5, "hemi_incoh/wafer": 2.5,
           "coh/coherent5": 1.3, "coh/coherent50": 1.3, "film_stack/coherent5": 1.3}
missed = []
def x_floor(ns, floor):
    return ns / floor if floor > 0 and math.isfinite(floor) else math.nan
print(f"{'workload':28s} {'baseline ns':>12s} {'current ns':>11s} {'speed-up':>9s} {'target':>7s}")
for name, target in targets.items():
    b, c = best.get(("baseline", name)), best.get(("current", name))
    if b is None or c is None:
        print(f"{name:28s} not measured"); missed.append(name); continue
    ratio = b[0] / c[0]
    ok = ratio >= target
    if not ok: missed.append(name + " speed-up")
    print(f"{name:28s} {b[0]:12.0f} {c[0]:11.0f} {ratio:9.2f} {target:7.2f} {'' if ok else 'MISSED'}")
print(f"\nbaseline (before){'':11s} {'ns':>11s} {'synth floor':>11s} {'x synth':>8s}   "
      "math calls: atan sin cos sincos exp asin pow sqrt")
for name in targets:
    if ("baseline", name) in best:
        ns, floor = best[("baseline", name)]
        print(f"{name:28s} {ns:11.0f} {floor:11.0f} {x_floor(ns, floor):8.2f}   {calls[('baseline', name)]}")
print(f"\n{'workload':28s} {'current ns':>11s} {'math floor':>11s} {'x floor':>8s}"
      f" {'x synth':>7s} {'x chain':>7s}   math calls: atan sin cos sincos exp asin pow sqrt")
for (side, name), (ns, floor) in sorted(best.items()):
    if side != "current":
        continue
    synthetic, chain = context.get((side, name), (math.nan, math.nan))
    print(f"{name:28s} {ns:11.0f} {floor:11.0f} {x_floor(ns, floor):8.2f}"
          f" {x_floor(ns, synthetic):7.2f} {x_floor(ns, chain):7.2f}   {calls[(side, name)]}")
print("\nmath floor: the calls each evaluation makes, on its own arguments; x synth: against the\n"
      "same numbers of calls on random arguments over wide ranges (the baseline's floor above is\n"
      "of this kind); x chain: against its calls made strictly one after another.")
if missed:
    print(f"\n{len(missed)} target(s) missed")
sys.exit(1 if missed else 0)
PY
