#!/usr/bin/env bash
# Builds the module and runs every test. Warnings are errors here.
# Installs the Debian packages the tests need when they are missing (as
# root; otherwise it says what to install). The options are given whatever
# build/ had cached.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
tools/packages.sh test

cmake -S . -B build -DVOSTEL_WERROR=ON -DVOSTEL_TESTS=ON -DVOSTEL_BENCH=ON \
  -DVOSTEL_SANITIZE= -DVOSTEL_FUZZ=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# In CI the Lua suite must have run under every interpreter, none skipped.
if [ -n "${CI:-}" ]; then
  for tag in lua51 luajit lua52 lua53 lua54; do
    ctest --test-dir build -N -R "^$tag\.module_test\$" | grep -q "Tests: 1$" ||
      { echo "CI: no $tag tests (tools/packages.sh test installs it)" >&2; exit 1; }
  done
fi

# The 32-bit Windows DLL: cross-built with mingw-w64, tested under Wine.
if command -v i686-w64-mingw32-g++-win32 >/dev/null &&
   command -v wine >/dev/null; then
  cmake --preset win32 -DVOSTEL_WERROR=ON -DVOSTEL_TESTS=ON
  cmake --build --preset win32 -j "$jobs"
  ctest --preset win32 -j "$jobs"
elif [ -n "${CI:-}" ]; then
  echo "Windows DLL: mingw-w64 or wine missing in CI (tools/packages.sh test installs them)" >&2
  exit 1
else
  echo "SKIPPED Windows DLL tests: needs g++-mingw-w64-i686 and wine" \
       "(tools/packages.sh test installs them)"
fi

# Hygiene: clang-tidy over both builds' sources, clang-format, luacheck.
if command -v clang-tidy >/dev/null && command -v clang-format >/dev/null &&
   command -v luacheck >/dev/null; then
  tools/lint.sh build
elif [ -n "${CI:-}" ]; then
  echo "lint: clang-tidy, clang-format or luacheck missing in CI" >&2
  exit 1
else
  echo "SKIPPED lint: needs clang-tidy, clang-format and lua-check" \
       "(tools/packages.sh test installs them)"
fi

# Reliability: the suite under ASan + UBSan, the concurrency test under
# TSan, the fuzz targets for a fixed time (tools/reliability.sh).
tools/reliability.sh
