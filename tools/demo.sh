#!/usr/bin/env bash
# Main job: installs what is missing, builds the three plug-ins and runs the shape-prior
# segmentation demo in octave-cli. Pictures and the summary go to results/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target dalum_mex varnik_mex ostrel_mex ostrel_python
tools/install_python.sh build/release

# Octave 7 prints a harmless "ignoring const execution_exception" line at exit after image I/O;
# it is dropped from the console.
octave-cli --norc --no-window-system --quiet --eval \
  "addpath('build/release/mex'); addpath('demo'); try, shape_prior_demo('results'); catch err, disp(err.message); exit(1); end" \
  2> >(grep -v -F 'ignoring const execution_exception' >&2)
echo "Pictures: results/segmentation.png, results/modes.png, results/segmentation.gif; numbers: results/summary.txt"
