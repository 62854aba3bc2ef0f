#!/usr/bin/python3
"""Runs the decomposition benchmark and numpy's route through the K x K dual matrix on the same
shapes, single-threaded, and prints the time ratio (ours / numpy; <= 1.0 means no slower).

Usage: /usr/bin/python3 bench/shapemodel/peers.py <build-dir>/bench/shapemodel/shapemodel_bench
"""
import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import json
import subprocess
import sys
import time

import numpy as np


def training_shapes(side, k):
    """Same formula as bench_pca.cpp: returns K x (side*side), shape j in host order."""
    golden = (np.sqrt(5.0) - 1.0) / 2.0
    x, y = np.meshgrid(np.arange(side, dtype=np.float64), np.arange(side, dtype=np.float64),
                       indexing="ij")  # x the column (outer), y the row: host index y + x*side
    shapes = np.empty((k, side * side), dtype=np.float32)
    for j in range(k):
        t1 = np.fmod((j + 1) * golden, 1.0)
        t2 = np.fmod((j + 1) * 2 * golden, 1.0)
        cx1, cy1 = side * (0.2 + 0.5 * t1), side * (0.25 + 0.4 * t2)
        cx2, cy2 = side * (0.3 + 0.5 * t2), side * (0.2 + 0.5 * t1)
        r1, r2 = side * (0.1 + 0.1 * t2), side * (0.08 + 0.12 * t1)
        d1 = np.sqrt((x - cx1) ** 2 + (y - cy1) ** 2) - r1
        d2 = np.sqrt((x - cx2) ** 2 + (y - cy2) ** 2) - r2
        shapes[j] = np.minimum(d1, d2).astype(np.float32).ravel()
    return shapes


def numpy_route(shapes):
    """Mean, centred dual matrix, eigh, descending order, basis through the data, unit columns."""
    k = shapes.shape[0]
    x = shapes.T  # M*N x K
    mean = x.mean(axis=1)
    xc = x - mean[:, None]
    t = (xc.T @ xc) / np.float32(k)
    w, v = np.linalg.eigh(t.astype(np.float64))
    order = np.argsort(w)[::-1]
    w = np.maximum(w[order], 0.0).astype(np.float32)
    u = x @ v[:, order].astype(np.float32)
    norms = np.sqrt((u * u).sum(axis=0))
    norms[norms == 0] = 1
    return u / norms, w, mean


def best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


CASES = [(side, k) for side in (128, 256) for k in (20, 50, 100)]


def ours_seconds(binary, side, k):
    """Best of five repetitions of our decomposition for one case (as for numpy), in seconds."""
    run = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_filter=BM_PcaDecomposition/%d/%d/" % (side, k)],
                         check=True, capture_output=True, text=True)
    times = [b["real_time"] for b in json.loads(run.stdout)["benchmarks"]
             if b.get("run_type") == "iteration"]
    return min(times) / 1000.0  # milliseconds to seconds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print("%-14s %11s %11s %7s" % ("size x K", "ours (ms)", "numpy (ms)", "ratio"))
    for side, k in CASES:
        # one case at a time, ours then numpy, so a change of machine load hits both alike
        t_ours = ours_seconds(sys.argv[1], side, k)
        shapes = training_shapes(side, k)
        numpy_route(shapes)  # warm-up
        t_numpy = best_time(lambda: numpy_route(shapes), 5)
        print("%-14s %11.2f %11.2f %7.2f" % ("%dx%d x %d" % (side, side, k), 1e3 * t_ours,
                                             1e3 * t_numpy, t_ours / t_numpy))


if __name__ == "__main__":
    main()
