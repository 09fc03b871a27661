#!/bin/sh
# The two ways of installing the modules, each into a throwaway folder of the
# build tree, then used from there by the interpreters of its Lua version
# with nothing else on package.cpath: a script that knows only
# require "vostel" and require "vostel.buffer" makes a 640x480 frame, runs
# the four pixel functions and saves a PNG, which libpng (the build's
# pngprobe) decodes.
#   install_test.sh cmake    SOURCE_DIR BUILD_DIR   (cmake --install; the
#                                  build's own Lua 5.1 modules)
#   install_test.sh luarocks SOURCE_DIR BUILD_DIR   (luarocks --lua-version V
#                                  make --tree, for each V of 5.1 to 5.4
#                                  whose interpreter is there, from the
#                                  release rockspec tools/release-rockspec.sh
#                                  makes; both rockspecs pass luarocks lint,
#                                  a failed make first must not change what
#                                  the next one builds, luarocks doc finds
#                                  the docs and luarocks test passes)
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

# The interpreters of a Lua version: LuaJIT takes 5.1's modules.
interpreters() {
  if [ "$1" = 5.1 ]; then
    echo lua5.1 luajit
  else
    echo "lua$1"
  fi
}

# The installed modules in folder $1, used by interpreters $2...
installed() {
  cdir=$1
  shift
  for so in vostel.so vostel/buffer.so; do
    if [ -f "$cdir/$so" ]; then
      pass
    else
      fail "no $so in $cdir"
    fi
  done
  for interp in "$@"; do
    use "$interp" "$cdir"
  done
}

case $mode in
cmake)
  stage=$build/install-test
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage" >/dev/null
  installed "$stage/lib/lua/5.1" lua5.1 luajit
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
    .git | build.luarocks | build.luarocks-test | out | rocks) continue ;;
    esac
    [ -f "$entry/CMakeCache.txt" ] && continue
    [ "$(cd "$entry" 2>/dev/null && pwd -P)" = "$build" ] && continue
    cp -R "$entry" "$work/src/"
  done
  rockspec=$("$src/tools/release-rockspec.sh" 1 "$work")
  version=$(sed -n "s/^project(vostel VERSION \([0-9.]*\) .*/\1/p" \
    "$src/CMakeLists.txt")
  if [ "$rockspec" = "$work/vostel-$version-1.rockspec" ] &&
    grep -q "^version = \"$version-1\"$" "$rockspec"; then
    pass
  else
    fail "release rockspec $rockspec for version $version"
  fi
  for spec in "$src"/rockspecs/*.rockspec "$rockspec"; do
    if luarocks lint "$spec"; then
      pass
    else
      fail "luarocks lint $spec"
    fi
  done
  tree=$work/tree
  log=$work/luarocks.log

  # A make that fails (here: no C++ compiler) names the Debian package
  # and leaves nothing that changes the next make's module.
  if (cd "$work/src" && CXX=/nonexistent/c++ luarocks --lua-version 5.1 \
    make --tree "$tree" "$rockspec") >"$log" 2>&1; then
    fail "luarocks make without a C++ compiler succeeded"
  elif grep -q "apt-get install.* g++" "$log"; then
    pass
  else
    cat "$log"
    fail "luarocks make without a C++ compiler: no Debian package named"
  fi

  for v in 5.1 5.2 5.3 5.4; do
    if ! command -v "lua$v" >/dev/null; then
      echo "SKIPPED Lua $v: no lua$v"
      continue
    fi
    if ! (cd "$work/src" && CMAKE_BUILD_PARALLEL_LEVEL=4 luarocks \
      --lua-version "$v" make --tree "$tree" "$rockspec") >"$log" 2>&1; then
      cat "$log"
      fail "luarocks --lua-version $v make"
      continue
    fi
    # Optimised as a first make would be.
    if grep -q '"command": ".* -O3 .*module/vostel\.cpp"' \
      "$work/src/build.luarocks/compile_commands.json"; then
      pass
    else
      fail "Lua $v: the module was not built with the release flags"
    fi
    installed "$tree/lib/lua/$v" $(interpreters "$v")
    # The tree's own search path, as a user would get it.
    eval "$(luarocks --lua-version "$v" --tree "$tree" path)"
    for interp in $(interpreters "$v"); do
      use "$interp"
    done
  done

  if luarocks --lua-version 5.1 --tree "$tree" doc --list vostel 2>&1 |
    grep -q "index\.md"; then
    pass
  else
    fail "luarocks doc: no docs/index.md in the rock"
  fi
  # luarocks test, under the newest Lua there is.
  for v in 5.4 5.3 5.2 5.1; do
    command -v "lua$v" >/dev/null || continue
    if (cd "$work/src" && CMAKE_BUILD_PARALLEL_LEVEL=4 luarocks \
      --lua-version "$v" test "$rockspec") >"$log" 2>&1; then
      pass
    else
      cat "$log"
      fail "luarocks --lua-version $v test"
    fi
    break
  done
  ;;
*)
  echo "usage: install_test.sh cmake|luarocks SOURCE_DIR BUILD_DIR" >&2
  exit 2
  ;;
esac

finish
