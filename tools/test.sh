#!/usr/bin/env bash
# Runs every test: the layering of src/ (no folder-level include cycle), the plain build (C++ tests,
# gateway tests, Octave tests, the Python package's tests; the package is installed for Debian's
# python3 first), the Octave package (made, installed into a temporary prefix, pkg test ostrel),
# then the C++ tests again under AddressSanitizer (with leak checking) and
# UndefinedBehaviorSanitizer, then a minute of fuzzing of each gateway on the test host
# (tools/fuzz.sh, build build/fuzz) and one octave-cli session under valgrind's memcheck
# (tools/memcheck.sh).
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

tools/test_package.sh

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

tools/fuzz.sh 60
tools/memcheck.sh
