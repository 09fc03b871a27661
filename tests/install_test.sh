#!/bin/sh
# The two ways of installing the modules, each into a throwaway folder of the
# build tree, then used from there by both interpreters with nothing else
# on package.cpath: a script that knows only require "vostel" and
# require "vostel.buffer" makes a 640x480 frame, runs the four pixel
# functions and saves a PNG, which libpng (the build's pngprobe) decodes.
#   install_test.sh cmake    SOURCE_DIR BUILD_DIR   (cmake --install)
#   install_test.sh luarocks SOURCE_DIR BUILD_DIR ROCKSPEC
#                                  (luarocks make --tree; every rockspec
#                                  passes luarocks lint first)
# Needs no network: the rockspec has no dependency beyond Lua itself.
set -eu
mode=$1
src=$(cd "$2" && pwd -P)
build=$(cd "$3" && pwd -P)
. "$src/tests/support/count.sh"

# Loads the modules with interpreter $1, from folder $2 alone or, without
# it, by the search path the environment gives: the version, then a frame
# through every pixel function into a PNG file, checked in the script
# against words worked out in Lua and then decoded with libpng.
use() {
  out=$build/install-use-$mode-$1
  rm -rf "$out"
  mkdir -p "$out"
  paths=
  [ -n "${2:-}" ] && paths="package.cpath = '$2/?.so' package.path = ''"
  if ! "$1" -e "
    $paths
    local vostel = require 'vostel'
    local buffer = require 'vostel.buffer'
    assert(vostel.ver() == 4097, 'version')
    assert(package.loaded.vostel == vostel)
    local w, h = 640, 480
    local frame = buffer.new(w, h)
    for y = 0, h - 1 do
      for x = 0, w - 1 do
        buffer.set(frame, x, y, (x * 7 + y * 3) % 256 * 0x1000000
          + x % 256 * 0x10000 + y % 256 * 0x100 + (x + y) % 256)
      end
    end
    local wide = buffer.new(2 * w, h)
    assert(vostel.expand(frame, w, h, wide))
    local colour = buffer.fromstring(buffer.tostring(frame), w, h)
    assert(vostel.opaque(colour, w, h))
    local gray = buffer.fromstring(buffer.tostring(frame), w, h)
    assert(vostel.alphagray(gray, w, h))
    for y = 0, h - 1 do
      for x = 0, w - 1 do
        local v = buffer.get(frame, x, y)
        local a = math.floor(v / 0x1000000)
        local c = v % 0x1000000 + 0xFF000000
        assert(buffer.get(colour, x, y) == c, 'opaque')
        assert(buffer.get(wide, x, y) == c, 'expand, left')
        assert(buffer.get(gray, x, y) == 0xFF000000 + a * 0x010101, 'alphagray')
        assert(buffer.get(wide, w + x, y) == buffer.get(gray, x, y), 'expand, right')
      end
    end
    assert(vostel.makepng(wide, 2 * w, h, '$out/wide.png'))
    local f = assert(io.open('$out/wide.raw', 'wb'))
    f:write(buffer.tostring(wide))
    f:close()
  " 2>"$out/stderr"; then
    cat "$out/stderr"
    fail "$1: the script on the modules in ${2:-the tree's paths}"
    return
  fi
  if lua5.1 -e "
    package.cpath = '$build/?.so;$build/tests/?.so'
    local buffer = require 'vostel.buffer'
    local probe = require 'pngprobe'
    local decoded = buffer.new(1280, 480)
    local img = assert(probe.read('$out/wide.png', decoded, 1280 * 480))
    assert(img.w == 1280 and img.h == 480, 'sizes')
    local f = assert(io.open('$out/wide.raw', 'rb'))
    assert(buffer.tostring(decoded) == f:read('*a'), 'pixels')
    f:close()
  "; then
    pass
  else
    fail "$1: the PNG file does not decode to the frame's words"
  fi
  rm -rf "$out"
}

case $mode in
cmake)
  stage=$build/install-test
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage" >/dev/null
  cdir=$stage/lib/lua/5.1
  ;;
luarocks)
  # luarocks builds in the folder it runs in; build a copy of the sources so
  # the source tree stays untouched. Build trees and VCS data stay behind.
  work=$build/luarocks-test
  rm -rf "$work"
  mkdir -p "$work/src"
  for entry in "$src"/* "$src"/.[!.]*; do
    [ -e "$entry" ] || continue
    case $(basename "$entry") in
    .git | build.luarocks | out | rocks) continue ;;
    esac
    [ -f "$entry/CMakeCache.txt" ] && continue
    [ "$(cd "$entry" 2>/dev/null && pwd -P)" = "$build" ] && continue
    cp -R "$entry" "$work/src/"
  done
  for spec in "$src"/rockspecs/*.rockspec; do
    if luarocks lint "$spec"; then
      pass
    else
      fail "luarocks lint $spec"
    fi
  done
  rockspec=${4:?the rockspec to install}
  tree=$work/tree
  log=$work/luarocks.log
  if ! (cd "$work/src" && CMAKE_BUILD_PARALLEL_LEVEL=4 luarocks \
    --lua-version 5.1 make --tree "$tree" "$rockspec") \
    >"$log" 2>&1; then
    cat "$log"
    fail "luarocks make"
    finish
    exit 1
  fi
  cdir=$tree/lib/lua/5.1
  # The tree's own search path, as a user would get it.
  eval "$(luarocks --lua-version 5.1 --tree "$tree" path)"
  for interp in lua5.1 luajit; do
    use "$interp"
  done
  ;;
*)
  echo "usage: install_test.sh cmake|luarocks SOURCE_DIR BUILD_DIR" >&2
  exit 2
  ;;
esac

for so in vostel.so vostel/buffer.so; do
  if [ -f "$cdir/$so" ]; then
    pass
  else
    fail "no $so in $cdir"
  fi
done
for interp in lua5.1 luajit; do
  use "$interp" "$cdir"
done

finish
