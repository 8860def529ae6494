#!/usr/bin/env bash
# Checks the layout of the sources: the C and C++ files against .clang-format
# (Debian's clang-format), the Python files with flake8 (Debian's
# python3-flake8, settings in .flake8). Prints each offending file, what is
# wrong with it, and the command that fixes it; exits non-zero when any file
# offends. Run by scripts/test.sh.
#
# Usage: bash scripts/check-format.sh          check
#        bash scripts/check-format.sh --fix    rewrite the C and C++ files with
#                                              clang-format (flake8's findings
#                                              are fixed by hand)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# The tracked sources (every file when this is not a git checkout), the fuzz
# corpora and build folders aside.
list() {
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -- "$@"
  else
    local patterns=() p
    for p in "$@"; do patterns+=(-o -name "$p"); done
    find . -path './build*' -prune -o -path ./fuzz/corpus -prune -o -path ./fuzz/regressions -prune \
      -o -type f \( -false "${patterns[@]}" \) -print | sed 's|^\./||' | sort
  fi
}
mapfile -t c_files < <(list '*.c' '*.cpp' '*.h' | grep -vE '^fuzz/(corpus|regressions)/' || true)
mapfile -t py_files < <(list '*.py')

if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${c_files[@]}"
  echo "clang-format rewrote what differed in ${#c_files[@]} C and C++ files; flake8 now reports:"
  /usr/bin/python3 -m flake8 "${py_files[@]}" && echo "  nothing"
  exit 0
fi

status=0
drifting=()
for f in "${c_files[@]}"; do
  clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || drifting+=("$f")
done
if [ ${#drifting[@]} -gt 0 ]; then
  echo "check-format: ${#drifting[@]} of ${#c_files[@]} C and C++ files differ from .clang-format ($(clang-format --version)):"
  printf '  %s\n' "${drifting[@]}"
  echo "  fix: bash scripts/check-format.sh --fix   (or: clang-format -i FILE...)"
  status=1
else
  echo "check-format: ${#c_files[@]} C and C++ files follow .clang-format"
fi

lint=$(/usr/bin/python3 -m flake8 "${py_files[@]}" 2>&1) || true
mapfile -t py_offending < <(if [ -n "$lint" ]; then cut -d: -f1 <<< "$lint" | sort -u; fi)
if [ ${#py_offending[@]} -gt 0 ]; then
  echo "check-format: flake8 finds ${#py_offending[@]} of ${#py_files[@]} Python files at fault:"
  sed 's/^/  /' <<< "$lint"
  echo "  fix: edit the lines named above; check again with /usr/bin/python3 -m flake8 FILE..."
  status=1
else
  echo "check-format: ${#py_files[@]} Python files pass flake8"
fi

total=$((${#c_files[@]} + ${#py_files[@]}))
record "formatting (files)" "$total" $((total - ${#drifting[@]} - ${#py_offending[@]}))
finish || status=1
exit "$status"
