#!/usr/bin/env bash
# Soak run (not part of the test command): ostrel_mex with all three forces in one octave-cli
# session, first N calls of one iteration each, then one call of N iterations (default N = 10000),
# the session's resident memory sampled all along; fails when it grows after the start. Uses the
# plug-ins of build/release (built first). The samples of the long call go to
# build/release/soak-rss.txt (seconds, resident kB).
#
#   tools/soak.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target dalum_mex varnik_mex ostrel_mex >/dev/null

samples=build/release/soak-rss.txt
: >"$samples"
octave-cli --norc --no-window-system --quiet --eval \
  "addpath('$PWD/build/release/mex'); addpath('$PWD/tools'); try, soak($n); catch err, disp(err.message); exit(1); end" &
pid=$!
start=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$(( $(date +%s) - start )) $rss" >>"$samples"
  sleep 1
done
wait "$pid"
/usr/bin/python3 - "$samples" <<'PY'
import sys
rows = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
if len(rows) >= 10:
    kb = [r[1] for r in rows]
    base = kb[len(kb) // 10]
    print("soak: %d samples over %d s, resident %.1f MB after the first tenth, at most %.1f MB, "
          "last %.1f MB" % (len(kb), rows[-1][0], base / 1024, max(kb[len(kb) // 10:]) / 1024, kb[-1] / 1024))
    if max(kb[len(kb) // 10:]) - base > 4096:
        sys.exit("soak: the session grew by more than 4 MB")
PY
