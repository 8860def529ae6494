#!/usr/bin/env bash
# Runs Windows programs under wine64 in a prefix of their own: quietly, with
# no display, no Mono or Gecko installers and no desktop entries, also as root
# in CI. Returns only once the prefix's wine server has exited, so that no
# wine process outlives the test that started it.
#
#   wine64.sh init PREFIX                  create PREFIX afresh (an old one is removed)
#   wine64.sh run PREFIX OUTPUT PROGRAM    run PROGRAM OUTPUT, OUTPUT removed first
#
# KELVARA_WINE64 names the wine64 loader (default /usr/lib/wine/wine64).
set -euo pipefail
mode=$1
prefix=$2
shift 2
wine=${KELVARA_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine keeps a few links to the user's home in the prefix; a CI job may have none.
export HOME=${HOME:-$(dirname "$prefix")}

status=0
case $mode in
  init)
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    log=$prefix.log
    "$wine" wineboot --init > "$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || [ ! -d "$prefix/drive_c/windows" ]; then
      cat "$log" >&2
      echo "wine64.sh: could not create the prefix $prefix" >&2
      status=1
    fi
    ;;
  run)
    output=$1
    program=$2
    rm -f "$output"
    "$wine" "$program" "$output" || status=$?
    if [ "$status" -eq 0 ] && [ ! -s "$output" ]; then
      echo "wine64.sh: $program wrote no $output" >&2
      status=1
    fi
    ;;
  *)
    echo "usage: wine64.sh init PREFIX | run PREFIX OUTPUT PROGRAM" >&2
    exit 2
    ;;
esac
"$wineserver" -w || true
exit "$status"
