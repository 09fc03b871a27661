#!/bin/sh
# The rock's build, run by luarocks make and luarocks install:
#   tools/rock-build.sh LUA_INCDIR LIBDIR PREFIX
# Names the Debian packages of what the build needs and is missing, then
# configures and builds in a fresh build.luarocks/, so that nothing an
# earlier, failed attempt cached there (empty compiler flags, failed
# instruction-set probes) can reach the module. The Lua version is that of
# the headers in LUA_INCDIR; the modules are installed into LIBDIR and the
# documentation into PREFIX/doc, where luarocks doc finds it.
set -eu
incdir=$1
libdir=$2
prefix=$3

missing=
if [ ! -f "$incdir/lua.h" ]; then
  # Debian's folders are named for the version: /usr/include/lua5.4.
  case $incdir in
  */lua5.1) missing=" liblua5.1-0-dev" ;;
  */lua5.[234]) missing=" liblua${incdir##*/lua}-dev" ;;
  *)
    echo "vostel: no Lua headers (lua.h) in $incdir: name their folder" \
      "with LUA_INCDIR=" >&2
    exit 1
    ;;
  esac
fi
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
cxx=${CXX:-}
if [ -n "$cxx" ]; then
  command -v "$cxx" >/dev/null 2>&1 || cxx=
else
  for c in c++ g++ clang++; do
    if command -v "$c" >/dev/null 2>&1; then
      cxx=$c
      break
    fi
  done
fi
if [ -z "$cxx" ]; then
  missing="$missing g++"
fi
if [ -n "$missing" ]; then
  echo "vostel: the build needs these Debian packages:$missing" >&2
  echo "  as root: apt-get install --no-install-recommends$missing" >&2
  exit 1
fi

rm -rf build.luarocks
cmake -S . -B build.luarocks -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DVOSTEL_LUA_INCLUDE_DIR="$incdir" -DVOSTEL_INSTALL_LUA_CDIR="$libdir" \
  -DVOSTEL_INSTALL_DOCDIR="$prefix/doc" \
  -DVOSTEL_TESTS=OFF -DVOSTEL_BENCH=OFF
cmake --build build.luarocks
