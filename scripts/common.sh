# Shared by the test scripts (sourced, not run): the number of parallel jobs,
# the per-phase record that scripts/test.sh prints at its end and the time of
# each step.
#
# Each phase adds one line "phase<TAB>run<TAB>passed<TAB>note" to the file
# named by KELVARA_SUMMARY (scripts/test.sh sets it for the scripts it runs; a
# script run on its own keeps its own and prints it at its end). A phase whose
# run and passed counts differ, or that ran nothing, is a failure.

# KELVARA_JOBS overrides the number of parallel build and test jobs.
jobs=${KELVARA_JOBS:-$(nproc)}
# Nested builds (the install checks build their own copies) use as many.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# ccache, when installed, only saves time: it changes nothing that is built.
if command -v ccache > /dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi

kelvara_own_summary=0
if [ -z "${KELVARA_SUMMARY:-}" ]; then
  KELVARA_SUMMARY=$(mktemp)
  export KELVARA_SUMMARY
  kelvara_own_summary=1
fi
# Each timed step adds "step<TAB>wall seconds<TAB>CPU seconds" to the file
# named by KELVARA_TIMES, printed after the summary.
if [ -z "${KELVARA_TIMES:-}" ]; then
  KELVARA_TIMES=$(mktemp)
  export KELVARA_TIMES
fi

# timed <step> <command...>: runs the command (in a subshell) and records its
# wall time and the CPU time (user + system) of every process it ran.
# Returns the command's status.
timed() {
  local step=$1
  shift
  local start end cpu_file status=0
  cpu_file=$(mktemp)
  start=$(date +%s.%N)
  # The CPU time of a subshell's waited-for processes, from the times builtin
  # (its second line: the children's user and system time, "XmY.YYYs" each).
  ( status=0; "$@" || status=$?; times > "$cpu_file"; exit "$status" ) || status=$?
  end=$(date +%s.%N)
  local cpu
  cpu=$(sed -n 2p "$cpu_file" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); sub("s", "", t[2]); s += t[1] * 60 + t[2] } printf "%.0f", s }')
  rm -f "$cpu_file"
  printf '%s\t%s\t%s\n' "$step" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')" "${cpu:-0}" >> "$KELVARA_TIMES"
  return "$status"
}

# record <phase> <run> <passed> [note]
record() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" >> "$KELVARA_SUMMARY"
}

# run_ctest <phase> <build folder> [ctest arguments...]: ctest that fails when
# it finds no test, recorded with the number of tests it ran and passed.
# Returns ctest's status.
run_ctest() {
  local phase=$1 dir=$2
  shift 2
  local log status=0
  log=$(mktemp)
  ctest --test-dir "$dir" --no-tests=error --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log" || status=$?
  local line total=0 failed=0 skipped
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<< "$line")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<< "$line")
  fi
  # ctest counts a skipped test as passed: it is shown as not passed here.
  skipped=$(grep -cE '^\s*[0-9]+ - .*\((Skipped|Disabled|Not Run)\)' "$log" || true)
  local note=""
  [ "$skipped" -eq 0 ] || note="$skipped skipped"
  [ "$status" -eq 0 ] || [ -n "$line" ] || note="ctest failed before running tests (status $status)"
  record "$phase" "$total" $((total - failed - skipped)) "$note"
  rm -f "$log"
  if [ "$skipped" -ne 0 ] && [ "$status" -eq 0 ]; then status=1; fi
  return "$status"
}

# run_gtest <phase> <executable> [arguments...]: a GoogleTest program run
# directly, recorded with its counts.
run_gtest() {
  local phase=$1 exe=$2
  shift 2
  local log status=0
  log=$(mktemp)
  "$exe" "$@" 2>&1 | tee "$log" || status=$?
  local ran passed
  ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -n 1)
  passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
  local note=""
  [ -n "$ran" ] || note="$(basename "$exe") did not finish (status $status)"
  record "$phase" "${ran:-0}" "${passed:-0}" "$note"
  rm -f "$log"
  if [ "$status" -eq 0 ] && { [ -z "$ran" ] || [ "$ran" -eq 0 ] || [ "$ran" != "$passed" ]; }; then status=1; fi
  return "$status"
}

# print_summary: the table of phases; returns non-zero when any phase failed.
print_summary() {
  local failed=0 phase run passed note verdict
  echo
  echo "Summary                          run  passed"
  while IFS=$'\t' read -r phase run passed note; do
    verdict=ok
    if [ "$run" -eq 0 ] || [ "$run" != "$passed" ]; then verdict=FAILED; failed=1; fi
    printf '  %-28s %6s  %6s  %s%s\n' "$phase" "$run" "$passed" "$verdict" "${note:+ ($note)}"
  done < "$KELVARA_SUMMARY"
  return "$failed"
}

# print_times [total wall seconds]: the wall and CPU time of each timed step.
# Steps run side by side overlap, so their wall times add up to more than the
# whole; the CPU column adds up to the work done.
print_times() {
  local step wall cpu cpu_sum=0
  echo
  echo "Time per step                      wall      CPU"
  while IFS=$'\t' read -r step wall cpu; do
    printf '  %-28s %6s s  %6s s\n' "$step" "$wall" "$cpu"
    cpu_sum=$((cpu_sum + cpu))
  done < "$KELVARA_TIMES"
  if [ -n "${1:-}" ]; then
    printf '  %-28s %6s s  %6s s\n' "whole command" "$1" "$cpu_sum"
  fi
}

# finish: for a script run on its own, print its summary and times and remove
# the files. Returns non-zero when any phase failed.
finish() {
  local status=0
  if [ "$kelvara_own_summary" -eq 1 ]; then
    print_summary || status=1
    [ ! -s "$KELVARA_TIMES" ] || print_times
    rm -f "$KELVARA_SUMMARY" "$KELVARA_TIMES"
  fi
  return "$status"
}
