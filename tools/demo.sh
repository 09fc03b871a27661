#!/usr/bin/env bash
# Builds the module and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p out
lua5.1 examples/demo.lua build
