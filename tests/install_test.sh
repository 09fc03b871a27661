#!/bin/sh
# The two ways of installing the module, each into a throwaway folder of the
# build tree, then loaded from there by both interpreters with nothing else
# on package.cpath:
#   install_test.sh cmake    SOURCE_DIR BUILD_DIR   (cmake --install)
#   install_test.sh luarocks SOURCE_DIR BUILD_DIR   (luarocks make --tree)
# Needs no network: the rockspec has no dependency beyond Lua itself.
set -eu
mode=$1
src=$(cd "$2" && pwd -P)
build=$(cd "$3" && pwd -P)
. "$src/tests/support/count.sh"

# Loads the module from folder $2 with interpreter $1 and checks its version.
load() {
  if "$1" -e "
    package.cpath = '$2/?.so'
    package.path = ''
    local vostel = require 'vostel'
    assert(vostel.ver() == 4097, 'version')
    assert(package.loaded.vostel == vostel)
  "; then
    pass
  else
    fail "$1 cannot load vostel from $2"
  fi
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
  tree=$work/tree
  log=$work/luarocks.log
  if ! (cd "$work/src" && CMAKE_BUILD_PARALLEL_LEVEL=4 luarocks \
    --lua-version 5.1 make --tree "$tree" rockspecs/vostel-scm-1.rockspec) \
    >"$log" 2>&1; then
    cat "$log"
    fail "luarocks make"
    finish
    exit 1
  fi
  cdir=$tree/lib/lua/5.1
  # The tree's own search path, as a user would get it.
  eval "$(luarocks --lua-version 5.1 --tree "$tree" path)"
  if lua5.1 -e 'assert(require("vostel").ver() == 4097)'; then
    pass
  else
    fail "lua5.1 with luarocks path cannot load vostel"
  fi
  ;;
*)
  echo "usage: install_test.sh cmake|luarocks SOURCE_DIR BUILD_DIR" >&2
  exit 2
  ;;
esac

if [ -f "$cdir/vostel.so" ]; then
  pass
else
  fail "no vostel.so in $cdir"
fi
for interp in lua5.1 luajit; do
  load "$interp" "$cdir"
done

finish
