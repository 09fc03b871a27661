#!/bin/sh
# The DLL is 32-bit, exports its opener alone, imports from lua51.dll
# exactly the functions of the .def its import library is made from, and
# needs no DLL beyond lua51.dll and three every Windows has: kernel32.dll,
# msvcrt.dll and gdiplus.dll.
#   check_pe.sh OBJDUMP DLL LUA_DEF [OPENER]    (default luaopen_vostel)
# The module's DLL is also checked for the platform calls its writer makes.
set -eu
objdump=$1
dll=$2
def=$3
opener=${4:-luaopen_vostel}
dump=$("$objdump" -p "$dll")
. "$(dirname "$0")/../support/count.sh"
# A check whose passing is worth reading too (what the DLL holds).
result() {
  check "$1" "$2"
  if [ "$1" = ok ]; then echo "ok: $2"; fi
}

case $("$objdump" -f "$dll") in
*"file format pei-i386"*) result ok "PE32 i386" ;;
*) result no "not a PE32 i386 file" ;;
esac

exports=$(printf '%s\n' "$dump" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
if [ "$exports" = "$opener" ]; then
  result ok "exports: $opener only"
else
  result no "exports differ from $opener alone: $(echo $exports)"
fi

dlls=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr 'A-Z' 'a-z' | sort)
unexpected=
for d in $dlls; do
  case $d in
  lua51.dll | kernel32.dll | msvcrt.dll | gdiplus.dll) ;;
  *) unexpected="$unexpected $d" ;;
  esac
done
if [ -z "$unexpected" ]; then
  result ok "imports: $(echo $dlls)"
else
  result no "unexpected imports:$unexpected (all: $(echo $dlls))"
fi

# Functions taken from lua51.dll: exactly those of the .def, so the list
# stays the module's real needs.
lua=$(printf '%s\n' "$dump" |
  sed -n '/DLL Name: lua51.dll/,/^$/p' |
  awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort)
want=$(sed -n 's/^\(lua[A-Za-z_]*\)$/\1/p' "$def" | sort)
if [ "$lua" = "$want" ]; then
  result ok "lua51.dll functions: $(echo $lua)"
else
  result no "lua51.dll functions $(echo $lua) differ from $def: $(echo $want)"
fi

if [ "$opener" != luaopen_vostel ]; then
  finish
  exit
fi

# The writer runs on the platform's own GDI+, code-page conversion, debug
# output and file calls (a temporary replacing the target), not on a
# stand-in of them.
imported() {
  printf '%s\n' "$dump" | sed -n "/DLL Name: $1/,/^\$/p" |
    awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}'
}
gdiplus=$(imported gdiplus.dll)
kernel32=$(imported KERNEL32.dll)
missing=
for f in GdiplusStartup GdiplusShutdown GdipAlloc GdipFree \
  GdipCreateBitmapFromScan0 GdipGetImageEncodersSize GdipGetImageEncoders \
  GdipSaveImageToFile GdipDisposeImage; do
  printf '%s\n' "$gdiplus" | grep -qxF "$f" || missing="$missing $f"
done
for f in MultiByteToWideChar OutputDebugStringA CreateFileW CloseHandle \
  FlushFileBuffers GetFileAttributesW ReplaceFileW MoveFileExW DeleteFileW; do
  printf '%s\n' "$kernel32" | grep -qxF "$f" || missing="$missing $f"
done
if [ -z "$missing" ]; then
  result ok "GDI+, MultiByteToWideChar, OutputDebugStringA and file calls imported"
else
  result no "not imported:$missing"
fi

finish
