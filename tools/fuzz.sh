#!/usr/bin/env bash
# Fuzzes the three gateways on the test host with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build build/fuzz, clang): each target for the given number of
# seconds (default 60), one after the other. A crash, a sanitizer report or a finding of the
# targets' own checks (an identifier outside the vocabulary, an output with an error, a host array
# left alive or destroyed twice, working memory left obtained, a non-finite distance for a finite
# phi, ...) fails the run; the input that gave it is kept in build/fuzz/findings/.
#
#   tools/fuzz.sh [seconds] [dalum_mex|varnik_mex|ostrel_mex ...]
#
# The corpus of each target grows in build/fuzz/corpus/<target> from run to run. For a longer run:
#   tools/fuzz.sh 3600            (an hour each)
#   tools/fuzz.sh 600 ostrel_mex  (ten minutes of ostrel_mex only)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(dalum_mex varnik_mex ostrel_mex)
jobs=$(nproc 2>/dev/null || echo 2)

CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
  -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p build/fuzz/findings
status=0
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  log=build/fuzz/$t.log
  mkdir -p "$corpus"
  if FUZZ_OUTCOMES=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$t-" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ${seconds} s, ${runs:-?} calls, no finding ($(grep '^outcomes:' "$log" || true))"
  else
    echo "fuzz $t: FINDING (log $log, input in build/fuzz/findings/):" >&2
    grep -E 'FUZZ FINDING|ERROR: |runtime error|SUMMARY' "$log" | head -20 >&2 || tail -40 "$log" >&2
    status=1
  fi
done
exit $status
