#!/bin/sh
# Makes the Wine prefix the Windows tests share, once, with no display and
# no questions. WINEPREFIX and WINEDLLOVERRIDES come from the test.
set -eu
prefix=$1
if [ ! -f "$prefix/system.reg" ]; then
  unset DISPLAY WAYLAND_DISPLAY
  # The registry files appear when the server exits; its exit code is
  # what tells.
  wineboot -i </dev/null
fi
echo "wine prefix ready: $prefix"
