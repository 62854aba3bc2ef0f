"""Extension by fast marching: ours against scikit-fmm's extension_velocities, same fields.

Usage: /usr/bin/python3 bench/region/peers.py <build>/bench/region/region_bench

Runs our benchmark binary (Google Benchmark, JSON output) once per grid size and variant, each
in a fresh process: the C library's allocator raises its thresholds after large blocks are
released, so a small grid timed after a large one would reuse resident memory instead of
first-touching fresh zero-filled pages as a plug-in call does. Then times
skfmm.extension_velocities(phi, speed, narrow=3) on the same circle fields (phi the signed
distance to the circle, speed the field of bench_extension.cpp) and prints the time ratios
ours / scikit-fmm. A ratio below 1.0 means ours is faster. Run by hand, not by CTest.
"""
import json
import subprocess
import sys
import timeit

import numpy as np
import skfmm

SIZES = (256, 512, 1024)


def circle(n):
    c = (n - 1) / 2.0
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    angle = np.arctan2(y - c, x - c)
    phi = np.hypot(x - c, y - c) - 0.3 * n
    speed = 5.0 + 3.0 * np.cos(angle) + 2.0 * np.sin(2.0 * angle)
    return phi, speed


def peer_ms(n):
    phi, speed = circle(n)
    timer = timeit.Timer(lambda: skfmm.extension_velocities(phi, speed, dx=1.0, narrow=3.0))
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number * 1e3


def ours_ms(binary, n, copy):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true",
                          "--benchmark_filter=BM_Extension/n:%d/copy:%d/workspace:0$" % (n, copy)],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
            return b["real_time"] * scale
    sys.exit("no median for n=%d copy=%d" % (n, copy))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print("%6s %14s %16s %12s %12s %12s" % ("n", "ours copy ms", "ours in-place ms",
                                             "skfmm ms", "ratio copy", "ratio in-pl"))
    for n in SIZES:
        peer = peer_ms(n)
        copy, in_place = ours_ms(sys.argv[1], n, 1), ours_ms(sys.argv[1], n, 0)
        print("%6d %14.3f %16.3f %12.3f %12.3f %12.3f" % (n, copy, in_place, peer,
                                                          copy / peer, in_place / peer))


if __name__ == "__main__":
    main()
