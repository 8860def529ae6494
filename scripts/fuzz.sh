#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) with the CMake preset fuzz of fuzz/, in
# build-fuzz, replays the committed seed corpus and crash reproducers of each
# target, then fuzzes each target for a bounded time. Exits non-zero on any crash, sanitizer report, failed check or hang.
#
# Usage: bash scripts/fuzz.sh [target...]
#   FUZZ_SECONDS=30     fuzzing time per target (scripts/test.sh uses this default)
#   FUZZ_RUNS=N         stop each target after N executions instead (long runs,
#                       see fuzz/README.md)
#   FUZZ_PARALLEL=N     targets fuzzed at once (default: half the jobs, at least 1)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
seconds=${FUZZ_SECONDS:-30}
runs=${FUZZ_RUNS:-}

all_targets=(fuzz_c_api fuzz_host fuzz_stack_parser fuzz_material_files fuzz_response fuzz_temperatures)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# Longest input each target is given: room for a 50-layer stack with every
# array filled; 64 KiB where a format has free text of any length (a stack's
# labels, a page's COMMENTS and REFERENCES with their HTML, a table's header
# and comment lines), so that a long field is reached (a 30 kB tag once
# overflowed the stack of the page reader, unseen by 4 KiB inputs).
declare -A max_len=([fuzz_c_api]=8192 [fuzz_host]=8192 [fuzz_stack_parser]=65536 [fuzz_material_files]=65536
                    [fuzz_response]=65536 [fuzz_temperatures]=512)

build_targets() {
  cmake -S fuzz --preset fuzz > /dev/null && cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"
}
if ! timed "fuzzing build" build_targets; then
  record "fuzzing (targets)" 0 0 "build failed"
  finish || true
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libFuzzer reports every new input it finds: that goes to a log per target;
# the summary is shown, or the end of the log on failure.
mkdir -p build-fuzz/logs
# fuzz_one <target>: replay, then fuzz; returns non-zero on any failure.
fuzz_one() {
  local t=$1
  local seeds=(fuzz/corpus/"$t")
  [ -d fuzz/regressions/"$t" ] && seeds+=(fuzz/regressions/"$t")
  local work=build-fuzz/corpus/$t
  local artifacts=build-fuzz/artifacts/$t/
  mkdir -p "$work" "$artifacts"
  # Every committed input, crash reproducers included, must run clean.
  echo "== $t: replaying ${seeds[*]}"
  local log=build-fuzz/logs/$t-replay.log
  if ! ./build-fuzz/"$t" -runs=0 -timeout=20 -artifact_prefix="$artifacts" "${seeds[@]}" > "$log" 2>&1; then
    tail -n 80 "$log" >&2
    echo "fuzz.sh: $t fails on a committed input; log in $log" >&2
    return 1
  fi
  local limit
  if [ -n "$runs" ]; then limit=(-runs="$runs"); else limit=(-max_total_time="$seconds"); fi
  log=build-fuzz/logs/$t.log
  echo "== $t: fuzzing (${limit[*]}), log in $log"
  if ! ./build-fuzz/"$t" "${limit[@]}" -timeout=20 -rss_limit_mb=2048 -max_len="${max_len[$t]}" \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "${seeds[@]}" > "$log" 2>&1; then
    tail -n 80 "$log" >&2
    echo "fuzz.sh: $t failed; reproducer in $artifacts, log in $log" >&2
    return 1
  fi
  grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' "$log"
  echo "corpus: $(find "$work" -type f | wc -l) inputs in $work"
}

# Each target is one process on one core: they run side by side, at most
# FUZZ_PARALLEL at once (default half the jobs, at least one), each for its
# full time; the output of each is shown in target order once all are done.
fuzz_all() {
  local parallel=${FUZZ_PARALLEL:-$((jobs / 2 > 0 ? jobs / 2 : 1))}
  local t running=0
  for t in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    ( if fuzz_one "$t"; then echo ok > build-fuzz/logs/"$t".status; else echo failed > build-fuzz/logs/"$t".status; fi ) \
      > build-fuzz/logs/"$t".out 2>&1 &
    running=$((running + 1))
  done
  wait
  local passed=() failed=()
  for t in "${targets[@]}"; do
    cat build-fuzz/logs/"$t".out
    if [ "$(cat build-fuzz/logs/"$t".status 2>/dev/null)" = ok ]; then passed+=("$t"); else failed+=("$t"); fi
  done
  record "fuzzing (targets)" ${#targets[@]} ${#passed[@]} "${failed[*]:+failed: ${failed[*]}}"
  [ ${#failed[@]} -eq 0 ]
}
rm -f build-fuzz/logs/*.status
status=0
timed "fuzzing runs" fuzz_all || status=1
finish || status=1
exit "$status"
