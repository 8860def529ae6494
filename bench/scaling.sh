#!/usr/bin/env bash
# Thread scaling and memory of long sweeps, as ratios measured in one run:
#  - kelvara rta over 2e6 points of a silicon wafer with a silica film, CSV to
#    standard output (redirected to /dev/null): wall time on 1 and on 8
#    threads, target >= 6x;
#  - peak memory (max RSS from /usr/bin/time -v) of the same sweep over 1e5,
#    1e6 and 2e6 points, built as 1000 wavelengths x 100/1000/2000 angles so
#    that the value lists stay short: target, the 2e6-point run within 10 %
#    of the 1e6-point run and within 8 MB of the 1e5-point run (chunks grow
#    with the number of points up to 1024 rows, then stay). A single
#    2e6-value wavelength range is reported too (its list alone holds 8 bytes
#    per value);
#  - Python kelvara.rta over 1e6 points on 1 and on 8 threads, target >= 6.5x.
# Each timing is the best of three runs; the CPU time of the CLI's runs is
# shown beside them, and that of eight 1-thread runs at once on an eighth of
# the rows each (what the machine adds when eight cores work). Exits non-zero
# when a target is missed. Needs 8 otherwise idle cores for meaningful scaling
# figures.
#
# Usage: bash bench/scaling.sh [build folder]   (default: build; the folder
#        must hold a Release build of kelvara_cli and the Python module)
# Not a test: timings belong here, never in ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kelvara=$build/cli/kelvara
[ -x "$kelvara" ] || { echo "no $kelvara: build the Release tree first" >&2; exit 2; }
export PYTHONPATH=$build/python${PYTHONPATH:+:$PYTHONPATH}
stack="vacuum | silica 0.1 | silicon 725 | vacuum"
wafer=(rta --stack "$stack")

best_time() {  # wall and CPU seconds (user + system) of the fastest of three runs of "$@" > /dev/null
  local best= cpu=
  for _ in 1 2 3; do
    local times
    times=$( { /usr/bin/time -f '%e %U %S' "$@" > /dev/null; } 2>&1 | tail -1)
    read -r wall user system <<< "$times"
    if [ -z "$best" ] || /usr/bin/python3 -c "import sys; sys.exit(0 if $wall < $best else 1)"; then
      best=$wall
      cpu=$(/usr/bin/python3 -c "print($user + $system)")
    fi
  done
  echo "$best $cpu"
}

max_rss_kb() {  # peak memory of "$@" > /dev/null
  /usr/bin/time -v "$@" 2>&1 > /dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# The same rows as eight 1-thread runs at once, an eighth each: wall and CPU
# seconds (user + system, summed) of the fastest of three rounds. What these
# runs take beyond the 1-thread run is the machine's (caches and clock
# frequency shared by busy cores, a host's other guests, per-process start-up),
# not the program's: it bounds what the 8-thread run can save.
eight_at_once() {
  local best= cpu= parts ranges
  parts=$(mktemp -d)
  # Made before the runs start, so that they start together.
  read -r -a ranges <<< "$(/usr/bin/python3 -c "
print(' '.join(f'{1 + p / 4:.6f}:{3 if p == 7 else 1 + p / 4 + 0.249999:.6f}:0.000001' for p in range(8)))")"
  for _ in 1 2 3; do
    local start end wall sum
    start=$(date +%s.%N)
    for p in 0 1 2 3 4 5 6 7; do
      /usr/bin/time -o "$parts/$p" -f '%U %S' "$kelvara" "${wafer[@]}" -w "${ranges[$p]}" -j 1 > /dev/null &
    done
    wait
    end=$(date +%s.%N)
    wall=$(/usr/bin/python3 -c "print($end - $start)")
    sum=$(cat "$parts"/* | awk '{s += $1 + $2} END {print s}')
    if [ -z "$best" ] || /usr/bin/python3 -c "import sys; sys.exit(0 if $wall < $best else 1)"; then
      best=$wall
      cpu=$sum
    fi
  done
  rm -r "$parts"
  echo "$best $cpu"
}

echo "load: $(uptime)"
read -r cli1 cpu1 <<< "$(best_time "$kelvara" "${wafer[@]}" -w 1:3:0.000001 -j 1)"
read -r cli8 cpu8 <<< "$(best_time "$kelvara" "${wafer[@]}" -w 1:3:0.000001 -j 8)"
read -r parts_wall parts_cpu <<< "$(eight_at_once)"
rss1=$(max_rss_kb "$kelvara" "${wafer[@]}" -w 1:2.998:0.002 -a 0:89.1:0.9 -j 8)
rss10=$(max_rss_kb "$kelvara" "${wafer[@]}" -w 1:2.998:0.002 -a 0:89.91:0.09 -j 8)
rss20=$(max_rss_kb "$kelvara" "${wafer[@]}" -w 1:2.998:0.002 -a 0:89.955:0.045 -j 8)
rss_list=$(max_rss_kb "$kelvara" "${wafer[@]}" -w 1:3:0.000001 -j 8)
py() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, time
import numpy as np
import kelvara
threads = int(sys.argv[1])
wavelength = np.linspace(1.0, 3.0, 1_000_000)
stack = "vacuum | silica 0.1 | silicon 725 | vacuum"
kelvara.rta(stack, wavelength[:1000], threads=threads)
best, cpu = float("inf"), 0.0
for _ in range(3):
    start, start_cpu = time.perf_counter(), time.process_time()
    kelvara.rta(stack, wavelength, threads=threads)
    wall = time.perf_counter() - start
    if wall < best:
        best, cpu = wall, time.process_time() - start_cpu
print(best, cpu)
PY
}
read -r py1 pycpu1 <<< "$(py 1)"
read -r py8 pycpu8 <<< "$(py 8)"

/usr/bin/python3 - "$cli1" "$cli8" "$rss1" "$rss10" "$rss20" "$rss_list" "$py1" "$py8" "$cpu1" "$cpu8" \
  "$pycpu1" "$pycpu8" "$parts_wall" "$parts_cpu" <<'PY'
import sys
(cli1, cli8, rss1, rss10, rss20, rss_list, py1, py8, cpu1, cpu8, pycpu1, pycpu8, parts_wall,
 parts_cpu) = map(float, sys.argv[1:])
missed = 0
def line(name, value, target, ok, unit=""):
    global missed
    missed += not ok
    print(f"{name:46s} {value:10.2f}{unit:3s} target {target:12s} {'' if ok else 'MISSED'}")
print(f"CLI 2e6 points, CSV to stdout: 1 thread {cli1:.2f} s, 8 threads {cli8:.2f} s")
line("CLI speed-up 8 vs 1 thread", cli1 / cli8, ">= 6", cli1 / cli8 >= 6.0, "x")
# Context, not targets: the CPU time the 8-thread run takes against the
# 1-thread run (above 1 when each core runs slower with all eight busy), and
# how much of 8 cores that run kept busy.
def cpu_line(cpu1, cpu8, wall8):
    print(f"  CPU time: 1 thread {cpu1:.2f} s, 8 threads {cpu8:.2f} s ({cpu8 / cpu1:.2f}x); "
          f"8 cores busy {cpu8 / (8 * wall8):.0%} of the 8-thread run")
cpu_line(cpu1, cpu8, cli8)
print(f"  eight 1-thread runs at once, an eighth of the rows each: {parts_wall:.2f} s, CPU time {parts_cpu:.2f} s "
      f"({parts_cpu / cpu1:.2f}x the 1-thread run)")
print(f"max RSS (1000 wavelengths x angles, 8 threads): 1e5 {rss1/1024:.1f} MB, 1e6 {rss10/1024:.1f} MB, "
      f"2e6 {rss20/1024:.1f} MB; a 2e6-value wavelength range {rss_list/1024:.1f} MB")
line("max RSS 2e6 / 1e6 points", rss20 / rss10, "<= 1.1", rss20 <= 1.1 * rss10, "x")
line("max RSS 2e6 - 1e5 points", (rss20 - rss1) / 1024, "<= 8", rss20 - rss1 <= 8192, "MB")
print(f"Python rta 1e6 points: 1 thread {py1:.2f} s, 8 threads {py8:.2f} s")
line("Python speed-up 8 vs 1 thread", py1 / py8, ">= 6.5", py1 / py8 >= 6.5, "x")
cpu_line(pycpu1, pycpu8, py8)
sys.exit(1 if missed else 0)
PY
