#!/usr/bin/env bash
# The Debian 12 packages each command needs, in one place:
#   tools/packages.sh demo    what tools/demo.sh needs: the module's build
#   tools/packages.sh test    what tools/test.sh needs: every test, the
#                             Windows DLL under Wine, lint and sanitizers
# Installs what is missing when run as root (apt-get update, then one
# apt-get install); otherwise prints the commands to run as root and fails.
# Does nothing when everything is there, and nothing off Debian (no dpkg).
# tools/demo.sh and tools/test.sh call it first.
set -euo pipefail

demo_packages=(build-essential cmake pkg-config lua5.1 liblua5.1-0-dev)
test_packages=("${demo_packages[@]}" ca-certificates file dpkg-dev luajit
  lua5.2 liblua5.2-dev lua5.3 liblua5.3-dev lua5.4 liblua5.4-dev mpv ffmpeg
  zlib1g-dev libpng-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
  clang-format clang-tidy luarocks lua-check acl gcc-mingw-w64-i686
  g++-mingw-w64-i686 binutils-mingw-w64-i686 gcc-mingw-w64-x86-64-win32
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine32:i386 wine64)

case ${1:-} in
demo) wanted=("${demo_packages[@]}") ;;
test) wanted=("${test_packages[@]}") ;;
*)
  echo "usage: tools/packages.sh demo|test" >&2
  exit 2
  ;;
esac
command -v dpkg-query >/dev/null || exit 0

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

# The tests' 32-bit Windows programs run under Wine, which needs the i386
# architecture; their Lua and libpng are built from Debian's source
# packages, which need source entries for the same suites.
add_i386=0
add_src=0
sources=/etc/apt/sources.list.d/debian.sources
src_entry=/etc/apt/sources.list.d/vostel-src.sources
if [ "$1" = test ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
  if ! grep -qsE '^(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    add_src=1
  fi
fi

if [ "${#missing[@]}" -eq 0 ] && [ $add_i386 = 0 ] && [ $add_src = 0 ]; then
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  # One line to paste, the set-up steps joined to the install.
  line=
  [ $add_i386 = 1 ] && line="dpkg --add-architecture i386 && "
  if [ $add_src = 1 ]; then
    line+="sed 's/^Types: deb\$/Types: deb-src/' $sources >$src_entry && "
  fi
  line+="apt-get update && apt-get install --no-install-recommends"
  line+=" ${missing[*]}"
  echo "Missing Debian packages for tools/$1.sh. As root, run:" >&2
  echo "  $line" >&2
  echo "(or run tools/$1.sh as root, which does it)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
[ $add_i386 = 1 ] && dpkg --add-architecture i386
if [ $add_src = 1 ]; then
  if [ -f "$sources" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$src_entry"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/vostel-src.list
  fi
fi
echo "Installing Debian packages for tools/$1.sh: ${missing[*]:-none}" >&2
apt-get update -q
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
