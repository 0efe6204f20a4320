#!/usr/bin/env bash
# wine-run.sh <wine64> <dll folder>... -- runs a Windows program under Wine, headless and
# quiet, with the given folders on the DLL search path: wine-run.sh WINE DIR... PROGRAM ARGS.
# The program is the first argument ending in .exe.
set -euo pipefail
wine=$1; shift
path=""
while (($#)) && [[ $1 != *.exe ]]; do
  path+="Z:${1//\//\\};"
  shift
done
export WINEPATH="$path${WINEPATH:-}" WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY WAYLAND_DISPLAY
exec "$wine" "$@"
