#!/bin/sh
# The DLL is for the machine given (i686: PE32 i386; x86_64: PE32+
# x86-64), exports its opener alone, imports from lua51.dll exactly the
# functions of the .def its import library is made from, and needs no DLL
# beyond lua51.dll and three every Windows has: kernel32.dll, msvcrt.dll
# and gdiplus.dll.
#   check_pe.sh OBJDUMP MACHINE DLL LUA_DEF [OPENER [WRITER]]
# (OPENER defaults to luaopen_vostel.) The module's DLL is also checked for
# the platform calls its writer makes: WRITER gdiplus (the default) or
# encoder, which has no GDI+ at all.
set -eu
objdump=$1
machine=$2
dll=$3
def=$4
opener=${5:-luaopen_vostel}
writer=${6:-gdiplus}
dump=$("$objdump" -p "$dll")
. "$(dirname "$0")/../support/count.sh"
# A check whose passing is worth reading too (what the DLL holds).
result() {
  check "$1" "$2"
  if [ "$1" = ok ]; then echo "ok: $2"; fi
}

case $machine in
i686) format=pei-i386 what="PE32 i386" ;;
x86_64) format=pei-x86-64 what="PE32+ x86-64" ;;
*) format=unknown what="a known machine, not $machine" ;;
esac
case $("$objdump" -f "$dll") in
*"file format $format"*) result ok "$what" ;;
*) result no "not a $what file" ;;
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

# The writer runs on the platform's own GDI+ (or, over the project's
# encoder, on no GDI+ at all), code-page conversion, debug output and file
# calls (a temporary replacing the target), not on a stand-in of them.
imported() {
  printf '%s\n' "$dump" | sed -n "/DLL Name: $1/,/^\$/p" |
    awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}'
}
gdiplus=$(imported gdiplus.dll)
kernel32=$(imported KERNEL32.dll)
missing=
if [ "$writer" = gdiplus ]; then
  for f in GdiplusStartup GdiplusShutdown GdipAlloc GdipFree \
    GdipCreateBitmapFromScan0 GdipGetImageEncodersSize GdipGetImageEncoders \
    GdipSaveImageToFile GdipDisposeImage; do
    printf '%s\n' "$gdiplus" | grep -qxF "$f" || missing="$missing $f"
  done
else
  case " $(echo $dlls) " in
  *" gdiplus.dll "*) missing="$missing (gdiplus.dll imported by the encoder's writer)" ;;
  esac
fi
for f in MultiByteToWideChar OutputDebugStringA CreateFileW CloseHandle \
  GetFinalPathNameByHandleW FlushFileBuffers ReplaceFileW MoveFileExW \
  DeleteFileW; do
  printf '%s\n' "$kernel32" | grep -qxF "$f" || missing="$missing $f"
done
if [ -z "$missing" ]; then
  result ok "$writer writer: its library, MultiByteToWideChar, OutputDebugStringA and file calls imported"
else
  result no "not imported:$missing"
fi

finish
