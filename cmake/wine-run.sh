#!/usr/bin/env bash
# wine-run.sh WINE DLL-FOLDER... PROGRAM.exe [ARGUMENTS...]: runs a Windows program under
# Wine, headless and quiet, with the DLL folders on its search path (WINEPATH). The program
# is the first argument ending in .exe.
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
