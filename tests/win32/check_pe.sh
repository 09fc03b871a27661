#!/bin/sh
# The DLL is 32-bit, exports luaopen_vostel alone, imports from lua51.dll
# exactly the functions of the .def its import library is made from, and
# needs no DLL beyond lua51.dll and those every Windows has.
#   check_pe.sh OBJDUMP DLL LUA_DEF
set -eu
objdump=$1
dll=$2
def=$3
dump=$("$objdump" -p "$dll")
fail=0

case $("$objdump" -f "$dll") in
*"file format pei-i386"*) echo "PE32 i386" ;;
*) echo "not a PE32 i386 file"; fail=1 ;;
esac

exports=$(printf '%s\n' "$dump" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
if [ "$exports" = luaopen_vostel ]; then
  echo "exports: luaopen_vostel only"
else
  echo "exports differ from luaopen_vostel alone:"; echo "$exports"; fail=1
fi

dlls=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  tr 'A-Z' 'a-z' | sort)
for d in $dlls; do
  case $d in
  lua51.dll | kernel32.dll | msvcrt.dll | user32.dll | gdi32.dll | \
    gdiplus.dll | ole32.dll | advapi32.dll) ;;
  *) echo "unexpected import: $d"; fail=1 ;;
  esac
done
echo "imports: $(echo $dlls)"

# Functions taken from lua51.dll: exactly those of the .def, so the list
# stays the module's real needs.
lua=$(printf '%s\n' "$dump" |
  sed -n '/DLL Name: lua51.dll/,/^$/p' |
  awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort)
want=$(sed -n 's/^\(lua[A-Za-z_]*\)$/\1/p' "$def" | sort)
if [ "$lua" != "$want" ]; then
  echo "lua51.dll functions differ from $def:"
  printf '%s\n' "$lua" >"${TMPDIR:-/tmp}/vostel-imports.$$"
  printf '%s\n' "$want" | diff - "${TMPDIR:-/tmp}/vostel-imports.$$" || true
  rm -f "${TMPDIR:-/tmp}/vostel-imports.$$"
  fail=1
fi
echo "lua51.dll functions: $(echo $lua)"
exit $fail
