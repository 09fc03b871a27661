#!/usr/bin/env bash
# Builds a Windows Lua 5.1 for the tests under Wine: lua.exe, lua51.dll
# (built with LUA_BUILD_AS_DLL, as hosts ship it) and its import library,
# from Debian's lua5.1 source package and nothing else; 32-bit by default,
# 64-bit with VOSTEL_MINGW_CC=x86_64-w64-mingw32-gcc-win32.
#   tools/build-win-lua.sh OUT_DIR
# Safe to run again: a finished OUT_DIR is left as it is, and a fetched source
# is reused.
set -euo pipefail
out=${1:?usage: build-win-lua.sh OUT_DIR}
cc=${VOSTEL_MINGW_CC:-i686-w64-mingw32-gcc-win32}

mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -f "$out/lua.exe" ] && [ -f "$out/lua51.dll" ] &&
   [ -f "$out/liblua51.dll.a" ]; then
  exit 0
fi
command -v "$cc" >/dev/null || { echo "$cc not found" >&2; exit 1; }

src=$out/fetch/lua5.1
if [ ! -f "$src/.complete" ]; then
  rm -rf "$out/fetch"
  mkdir -p "$out/fetch"
  # Debian's patches only touch the Makefiles and the POSIX search paths;
  # the Windows parts of luaconf.h are upstream's.
  log=$out/fetch/log
  if ! (cd "$out/fetch" && apt-get source --download-only lua5.1) >"$log" 2>&1 ||
     ! dpkg-source -x "$out"/fetch/lua5.1_*.dsc "$src" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "apt-get source lua5.1 failed: a deb-src entry is needed (tools/packages.sh test adds one)" >&2
    exit 1
  fi
  touch "$src/.complete"
fi

# The Makefiles are Debian's (libtool, POSIX names): compile the sources
# directly instead.
tmp=$out/tmp
rm -rf "$tmp"
mkdir -p "$tmp"
flags=(-O2 -s -DLUA_BUILD_AS_DLL -I"$src/src")
# On 32-bit x86 calls keep the stack 4-byte aligned only, as in hosts built
# with MSVC, so the module's vector code is tested with no more alignment
# than it gets. (The 64-bit ABI aligns it to 16 bytes everywhere.)
case $("$cc" -dumpmachine) in
i?86-*) flags+=(-mpreferred-stack-boundary=2) ;;
esac
core=()
for f in "$src"/src/*.c; do
  case $(basename "$f") in
  lua.c | luac.c | print.c) ;;
  *) core+=("$f") ;;
  esac
done
"$cc" "${flags[@]}" -shared -static-libgcc -o "$tmp/lua51.dll" "${core[@]}" \
  -Wl,--out-implib,"$tmp/liblua51.dll.a"
"$cc" "${flags[@]}" -static-libgcc -o "$tmp/lua.exe" "$src/src/lua.c" \
  "$tmp/liblua51.dll.a"
mv "$tmp/lua51.dll" "$tmp/liblua51.dll.a" "$out/"
mv "$tmp/lua.exe" "$out/"
rm -rf "$tmp"
echo "Windows Lua 5.1 ($("$cc" -dumpmachine)) in $out"
