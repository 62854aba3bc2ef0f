#!/usr/bin/env bash
# Main job: installs what is missing, builds the three plug-ins and the Python package (installed
# for Debian's python3), runs the shape-prior segmentation demo in octave-cli (pictures and the
# summary in results/), then its Python version (results/python/).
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
  "addpath('build/release/mex'); addpath('inst'); addpath('demo'); try, shape_prior_demo('results'); catch err, disp(err.message); exit(1); end" \
  2> >(grep -v -F 'ignoring const execution_exception' >&2)
echo "Pictures: results/segmentation.png, results/modes.png, results/segmentation.gif; numbers: results/summary.txt"

# the Python version, run from another folder: the installed package is the one imported
root=$(pwd)
(cd / && /usr/bin/python3 "$root/python/demo/shape_prior_demo.py" "$root/results/python")
echo "Python: results/python/segmentation.png, modes.png, segmentation.gif, summary.txt"
