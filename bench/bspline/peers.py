"""Runs the warp benchmark and scipy.ndimage on the same grids and prints the time ratios.

Usage: /usr/bin/python3 bench/bspline/peers.py BUILD_DIR/bench/bspline/bench_bspline

Same grid (sin(0.05 x) cos(0.03 y), single precision), same pose (rotation 10 degrees, scale 1.1,
translation (2.3, -1.7) about the centre), cubic B-splines with prefiltering on both sides:
  warp            bspline_images without a mask   vs scipy.ndimage.affine_transform(order=3)
  warp, band mask bspline_images with the Dirac band of a circle as mask   vs the same scipy call
  prefilter       bspline_coefficients            vs scipy.ndimage.spline_filter(order=3)
scipy runs single-threaded; its best of several runs is taken. A ratio below 1 means ours is faster.
"""
import json
import subprocess
import sys
import time

import numpy as np
import scipy.ndimage as ndi

SIZES = (256, 512, 1024)


def ours(binary):
    out = subprocess.run([binary, "--benchmark_format=json",
                          "--benchmark_filter=^BM_(WarpNoMask|WarpBandMask|Coefficients)/",
                          "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name, size = b["run_name"].split("/")
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        times[(name, int(size))] = b["real_time"] * scale
    return times


def best_of(fn, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def peer(n):
    # array indexed [x, y]: the same backward map (x', y') = A (x, y) + offset
    x = np.arange(n, dtype=np.float64)[:, None]
    y = np.arange(n, dtype=np.float64)[None, :]
    grid = (np.sin(0.05 * x) * np.cos(0.03 * y)).astype(np.float32)
    theta, s = 10.0 * 3.1415926 / 180.0, 1.1
    a = np.array([[s * np.cos(theta), s * np.sin(theta)], [-s * np.sin(theta), s * np.cos(theta)]])
    centre = np.array([0.5 * (n - 1)] * 2)
    offset = centre + np.array([2.3, -1.7]) - a @ centre
    warp = best_of(lambda: ndi.affine_transform(grid, a, offset=offset, order=3, mode="constant",
                                                cval=0.0, prefilter=True))
    prefilter = best_of(lambda: ndi.spline_filter(grid, order=3, output=np.float32, mode="mirror"))
    return warp, prefilter


def main():
    times = ours(sys.argv[1])
    print("%-18s %6s %12s %12s %8s" % ("case", "size", "ours ms", "scipy ms", "ratio"))
    for n in SIZES:
        warp, prefilter = peer(n)
        for label, key, ref in (("warp, no mask", "BM_WarpNoMask", warp),
                                ("warp, band mask", "BM_WarpBandMask", warp),
                                ("prefilter", "BM_Coefficients", prefilter)):
            t = times[(key, n)]
            print("%-18s %6d %12.3f %12.3f %8.3f" % (label, n, 1e3 * t, 1e3 * ref, t / ref))


if __name__ == "__main__":
    main()
