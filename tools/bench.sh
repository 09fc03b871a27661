#!/usr/bin/env bash
# Builds the kernel benchmark and runs it on hot buffers: per transform,
# frame size and path the dispatcher can take here, the median ms per frame,
# GB/s and the ratio to memcpy of the same bytes, measured in the same run.
# Then the same transforms timed through the module from Lua, at 1080p.
#   tools/bench.sh [--crossover] [Google Benchmark flags]
# The repetitions are interleaved at random, so a burst of load from other
# work on the machine spreads over all cases rather than skewing one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DVOSTEL_BENCH=ON -DVOSTEL_TESTS=ON \
  >/dev/null
cmake --build build -j 2 --target kernels_bench vostel vostel_buffer \
  vhost >/dev/null
build/bench/kernels_bench --quiet --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 "$@"
echo
lua5.1 bench/lua_timing.lua build
echo
# makepng's writer against libpng at its defaults and memcpy, interleaved:
# on the corpus and the held-out set of real pictures when
# bench/make_corpus.sh and bench/make_heldout.sh have made them, and on the
# frames png_bench draws itself.
cmake --build build -j 2 --target png_bench >/dev/null
# The commit the figures are of, for whoever copies them into the docs.
changed=$(git diff --quiet HEAD || echo " (with changes)")
echo "commit $(git rev-parse --short HEAD)$changed"
build/bench/png_bench --synthetic
