#!/usr/bin/env bash
# Builds the module and vostel.buffer and runs examples/demo.lua: PNG files
# in out/. Installs the Debian packages the build needs when they are
# missing (as root; otherwise it says what to install). The options are
# given whatever build/ had cached: the demo needs no tests or benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/packages.sh demo
cmake -S . -B build -DVOSTEL_TESTS=OFF -DVOSTEL_BENCH=OFF -DVOSTEL_SANITIZE= \
  -DVOSTEL_FUZZ=OFF >/dev/null
cmake --build build -j "$(nproc)" --target vostel vostel_buffer >/dev/null
mkdir -p out
lua5.1 examples/demo.lua build
