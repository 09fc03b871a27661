#!/bin/sh
# Readies the Wine prefix the Windows tests share, with no display and no
# questions:
#   wine_prefix.sh PREFIX up     makes it once, starts its server and the
#                                session's background programs
#   wine_prefix.sh PREFIX down   stops them
# The server and those programs are started here, with their output away
# from the test's, so that no test waits for them to leave, and each
# test's program finds them running. WINEPREFIX and WINEDLLOVERRIDES come
# from the test.
set -eu
prefix=$1
if [ "$2" = down ]; then
  wineserver -k 2>/dev/null || true
  exit 0
fi
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$prefix"
log=$prefix.log
# Left alone, the server leaves 30 s after the last program.
wineserver -p30 </dev/null >/dev/null 2>&1 || true
if [ -f "$prefix/system.reg" ]; then
  step="wineboot"
else
  step="wineboot -i"
fi
if ! $step </dev/null >"$log" 2>&1; then
  cat "$log"
  echo "$step failed"
  exit 1
fi
echo "wine prefix ready: $prefix"
