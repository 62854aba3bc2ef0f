#!/usr/bin/env bash
# Runs one octave-cli session (tests/octave/memcheck_session.m: each plug-in on valid calls, refused
# calls, a failing decomposition and every failure path of its working memory) under valgrind's
# memcheck with --track-origins=yes, on the plug-ins of build/release (built first). Fails on any
# invalid access, any use of an uninitialised value whose origin lies in a plug-in, and any leak
# whose stack holds a plug-in frame; Octave's own records are not the plug-ins'. The report is
# build/release/memcheck.xml. The plug-ins are unloaded before the session ends, so their debug
# information is kept for the leak stacks (--keep-debuginfo).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target dalum_mex varnik_mex ostrel_mex \
  dalum_mex_faults varnik_mex_faults ostrel_mex_faults >/dev/null

mex=$PWD/build/release/mex
xml=build/release/memcheck.xml
OSTREL_MEX_DIR=$mex valgrind --tool=memcheck --track-origins=yes --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=none --num-callers=50 \
  --keep-debuginfo=yes \
  --xml=yes --xml-file="$xml" \
  octave-cli --norc --no-window-system --quiet --eval \
  "addpath('$mex'); addpath('$PWD/tests/octave'); try, memcheck_session(); catch err, disp(err.identifier); disp(err.message); exit(1); end" \
  >build/release/memcheck.log 2>&1 || { echo "memcheck: the session failed:" >&2; tail -20 build/release/memcheck.log >&2; exit 1; }
/usr/bin/python3 tools/memcheck_report.py "$xml"
