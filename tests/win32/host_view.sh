#!/bin/sh
# makepng in the Windows Lua under Wine, seen from the host: the trace line
# as Wine reports OutputDebugStringA (WINEDEBUG=+debugstr), its address as
# 8 lower-case hex digits; a code page 932 name (0x89 0xE6, U+753B) stored
# as UTF-8 on the host file system; a save into a missing folder failing
# with nothing made.
#   host_view.sh WINE LUA_EXE BUILD_DIR
set -u
wine=$1
lua=$2
build=$3
here=$(cd "$(dirname "$0")" && pwd)
out=$build/host-view
rm -rf "$out"
mkdir -p "$out"
. "$here/../support/count.sh"

WINEDEBUG=-all,+debugstr "$wine" "$lua" "$here/host_view.lua" "$build" "$out" \
  >"$out.stdout" 2>"$out.stderr" </dev/null
tr -d '\r' <"$out.stdout" >"$out.results"

want_results='result cp932 true
result frame true
result missing false Generic error
result invalid false Invalid argument'
got=$(grep '^result ' "$out.results")
[ "$got" = "$want_results" ] && r=ok || r=no
check $r "results: $got"

# One debug string per save that got past the argument checks, each as
# the test expects it.
reported=$(sed -n 's/^[0-9a-f]*:warn:debugstr:OutputDebugStringA "\(vostel:.*\)"$/\1/p' \
  "$out.stderr")
want=$(sed -n 's/^trace //p' "$out.results")
[ -n "$want" ] && [ "$reported" = "$want" ] && r=ok || r=no
check $r "trace lines: got
$reported
want
$want"
bad=$(printf '%s\n' "$reported" | grep -cv '^vostel:[0-9a-f]\{8\},')
[ "$bad" -eq 0 ] && r=ok || r=no
check $r "addresses not 8 lower-case hex digits"

# On the host: the name's UTF-8 bytes, e7 94 bb, and the frame; nothing
# made for the missing folder or the refused call.
names=$(cd "$out" && LC_ALL=C ls -1 | od -An -c | tr -s ' \n' ' ')
want_names=$(printf 'frame.png\n\347\224\273.png\n' | od -An -c | tr -s ' \n' ' ')
[ "$names" = "$want_names" ] && r=ok || r=no
check $r "files on the host: $names"
case $(file -b "$out/frame.png") in
"PNG image data, 3 x 2,"*) r=ok ;;
*) r=no ;;
esac
check $r "frame.png is not a 3 x 2 PNG: $(file -b "$out/frame.png")"
case $(file -b "$out/$(printf '\347\224\273').png") in
"PNG image data, 1 x 1,"*) r=ok ;;
*) r=no ;;
esac
check $r "the code page 932 name holds no 1 x 1 PNG"

finish
