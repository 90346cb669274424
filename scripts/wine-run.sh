#!/usr/bin/env bash
# Runs a Windows program of the cross-build under Wine: the emulator ctest and
# the test scripts use. The Wine prefix is $WINEPREFIX when set, else the
# wine-prefix folder of the build the program belongs to (the folder holding
# CMakeCache.txt above it), so a program never touches ~/.wine. Wine's own
# chatter is off unless WINEDEBUG says otherwise; every run is bounded
# (BRENK_WINE_TIMEOUT seconds, default 600).
set -euo pipefail
program=$1
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$program")" && pwd)
  for _ in 1 2 3 4 5 6; do
    [ -f "$dir/CMakeCache.txt" ] && break
    dir=$(dirname "$dir")
  done
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "wine-run.sh: no build folder above $program; set WINEPREFIX" >&2
    exit 2
  fi
  export WINEPREFIX=$dir/wine-prefix
fi
if [ ! -f "$WINEPREFIX/brenk-prefix-ready" ]; then
  echo "wine-run.sh: no Wine prefix at $WINEPREFIX (scripts/test-windows.sh makes it)" >&2
  exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
exec timeout -k 10 "${BRENK_WINE_TIMEOUT:-600}" wine "$@"
