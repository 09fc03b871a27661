#!/usr/bin/env bash
# Builds a static Windows libpng for the PNG tests under Wine (32-bit by
# default, or for the VOSTEL_MINGW_CC and VOSTEL_MINGW_AR given): the
# files the module writes are decoded with it, a decoder independent of the
# encoder under test. From Debian's libpng1.6 source package, over Debian's
# mingw-w64 zlib (libz-mingw-w64-dev).
#   tools/build-win-libpng.sh OUT_DIR
# Leaves OUT_DIR/include/{png,pngconf,pnglibconf}.h and OUT_DIR/libpng.a.
# Safe to run again: a finished OUT_DIR is left as it is, and a fetched source
# is reused.
set -euo pipefail
out=${1:?usage: build-win-libpng.sh OUT_DIR}
cc=${VOSTEL_MINGW_CC:-i686-w64-mingw32-gcc-win32}
ar=${VOSTEL_MINGW_AR:-i686-w64-mingw32-ar}

mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -f "$out/libpng.a" ] && [ -f "$out/include/pnglibconf.h" ]; then
  exit 0
fi
command -v "$cc" >/dev/null || { echo "$cc not found" >&2; exit 1; }

src=$out/fetch/libpng
if [ ! -f "$src/.complete" ]; then
  rm -rf "$out/fetch"
  mkdir -p "$out/fetch"
  log=$out/fetch/log
  # The release suite's version first: a security update's source may not
  # be on every mirror yet.
  if ! (cd "$out/fetch" && { apt-get source --download-only libpng1.6/bookworm ||
          apt-get source --download-only libpng1.6; }) >"$log" 2>&1 ||
     ! dpkg-source -x "$out"/fetch/libpng1.6_*.dsc "$src" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "apt-get source libpng1.6 failed: a deb-src entry is needed (tools/packages.sh test adds one)" >&2
    exit 1
  fi
  touch "$src/.complete"
fi

# The library's own sources with its shipped configuration; the optional
# processor-specific filters stay off.
tmp=$out/tmp
rm -rf "$tmp"
mkdir -p "$tmp/include"
cp "$src/scripts/pnglibconf.h.prebuilt" "$tmp/include/pnglibconf.h"
cp "$src/png.h" "$src/pngconf.h" "$tmp/include/"
units=(png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil
  pngset pngtrans pngwio pngwrite pngwtran pngwutil)
pids=()
for f in "${units[@]}"; do
  "$cc" -O2 -I"$tmp/include" -c "$src/$f.c" -o "$tmp/$f.o" &
  pids+=($!)
done
for p in "${pids[@]}"; do
  wait "$p"
done
objs=()
for f in "${units[@]}"; do
  objs+=("$tmp/$f.o")
done
"$ar" rcs "$tmp/libpng.a" "${objs[@]}"
rm -rf "$out/include"
mv "$tmp/include" "$out/include"
mv "$tmp/libpng.a" "$out/"
rm -rf "$tmp"
echo "Windows libpng in $out"
