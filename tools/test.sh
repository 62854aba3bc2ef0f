#!/usr/bin/env bash
# Runs every test: the layering of src/ (no folder-level include cycle), the plain build (C++ tests,
# gateway tests, Octave tests, the Python package's tests; the package is installed for Debian's
# python3 first), the Octave package (made, installed into a temporary prefix, pkg test ostrel),
# then the C++ tests again under AddressSanitizer (with leak checking) and
# UndefinedBehaviorSanitizer, the threaded loops under ThreadSanitizer, then a minute of fuzzing
# of each gateway on the test host (tools/fuzz.sh, build build/fuzz) and one octave-cli session
# under valgrind's memcheck (tools/memcheck.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

/usr/bin/python3 tools/check_include_cycles.py >/dev/null

# warnings are errors here, in the build every test runs against
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
tools/install_python.sh build/release
ctest --test-dir build/release --output-on-failure -j "$jobs"

OSTREL_COMPARE_MEX=build/release/mex tools/test_package.sh

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# The loops shared among threads under ThreadSanitizer: the pool's own tests, the golden runs
# of ostrel_mex with its loops cut into chunks down to one point on 3 and 8 threads, the region's
# extensions side by side (alone and in the loop), and the shape prior's conversions side by side
# with the work beside them (alone and in the golden runs with the default chunks), phi's
# steps beside those conversions in the loop, and the warp near its level in blocks of columns.
cmake -S . -B build/thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE_THREAD=ON -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/thread -j "$jobs" --target parallel_tests golden_ostrel_mex_tests region_tests \
  segmentation_tests bspline_tests
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/thread --output-on-failure -j "$jobs" \
  -R '^(Parallel|Table/Golden(SmallChunks)?\.|ExtensionGroups\.|Evolution\.(LentMarchBlock|RefusedBlocks|PhiStepsBeside)|BsplineImagesGroupBeside\.|WarpCubicNearLevel\.Threads)'

tools/fuzz.sh 60
tools/memcheck.sh
