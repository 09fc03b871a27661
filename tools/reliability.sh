#!/usr/bin/env bash
# Reliability checks beyond the plain test run (tools/test.sh calls this):
#   1. build-asan: the module and every test with ASan and UBSan, halting on
#      the first error; the Lua suite runs in lua5.1 and luajit with the ASan
#      runtime preloaded (cmake/asan-lua.sh.in).
#   2. build-tsan: the concurrency test under ThreadSanitizer.
#   3. build-fuzz (clang): the libFuzzer targets replay their seed corpus and
#      every saved crash input, then fuzz for a fixed time each: 60 s when
#      CI=true, 10 s otherwise, or FUZZ_SECONDS.
# valgrind runs over the Lua suite in the plain build (ctest label valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Each build is a preset of CMakePresets.json (the module and its tests,
# warnings as errors), with its build targets and its tests.

echo "== reliability: ASan + UBSan build, whole test suite"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" >/dev/null
# The preset leaves out the install tests: they load the installed module
# with bare interpreters, the plain build's business.
ctest --preset asan -j "$jobs"

echo "== reliability: ThreadSanitizer build, concurrency test"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" >/dev/null
ctest --preset tsan

echo "== reliability: fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null
ctest --preset fuzz
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
elif [ "${CI:-}" = true ]; then
  seconds=60
else
  seconds=10
fi
pids=()
names=()
for target in build-fuzz/tests/reliability/fuzz_*; do
  name=${target##*/fuzz_}
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/crashes"
  # New inputs go to the build's folder; the seeds in the repo are only read.
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$name-" \
    "build-fuzz/corpus/$name" "tests/reliability/corpus/$name" \
    >"build-fuzz/fuzz-$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if ! wait "${pids[$i]}"; then
    status=1
    echo "FAIL fuzz_$name: see build-fuzz/fuzz-$name.log; the input is in" \
      "build-fuzz/crashes/ (add it to tests/reliability/crashes/$name/)"
    grep -E 'ERROR|vostel\.|SUMMARY' "build-fuzz/fuzz-$name.log" | head -20
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz-$name.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/fuzz-$name.log")
  cov=$(grep -E '^#[0-9]+.*(DONE|cov:)' "build-fuzz/fuzz-$name.log" | tail -1 |
    sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([^ ]*\).*/\1 edges, \2 features, corpus \3/p')
  echo "fuzz_$name: ${seconds} s, ${runs:-?} runs (${rate:-?}/s), ${cov:-?}"
done
exit "$status"
