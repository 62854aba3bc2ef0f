"""Full loop with all three forces against scikit-image's chan_vese, per iteration.

Usage: /usr/bin/python3 bench/shape/peers.py <build>/bench/shape/shape_bench

Runs our benchmark binary (Google Benchmark, JSON output) for the time per iteration of the
full loop (K = 5 and 10 modes) and its parts, then times skimage.segmentation.chan_vese on the
same image (a bright disc of radius n/4 with the deterministic noise of bench_shape.cpp) for a
fixed number of iterations with the stopping tolerance off, and prints the ratios ours /
chan_vese. A ratio below 1.0 means ours is faster. Run by hand, not by CTest.
"""
import json
import subprocess
import sys
import time

import numpy as np
from skimage.segmentation import chan_vese

SIZES = (128, 256, 512)
PEER_ITERATIONS = 40


def image(n):
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    c = 0.5 * (n - 1)
    d = np.hypot(x - c, y - c)
    noise = np.sin(12.9898 * x + 78.233 * y) * 43758.5453
    return (10.0 * (d <= 0.25 * n) + 4.0 * (noise - np.floor(noise)) - 2.0).astype(np.float32)


def peer_ms(n):
    img = image(n)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        chan_vese(img, max_num_iter=PEER_ITERATIONS, tol=0.0)
        best = min(best, time.perf_counter() - start)
    return best / PEER_ITERATIONS * 1e3


def ours_ms(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        fields = dict(part.split(":") for part in parts[1:])
        key = (parts[0], int(fields["n"]), int(fields.get("K", 0)))
        if parts[0] == "BM_FullLoop":
            times[key] = b["iteration"] * 1e3
        else:
            scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
            times[key] = b["real_time"] * scale
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ours = ours_ms(sys.argv[1])
    print("%6s %3s %12s %10s %10s %10s %10s %12s %8s" %
          ("n", "K", "loop ms/it", "prior", "pose sums", "region", "redist", "chan_vese", "ratio"))
    for n in SIZES:
        peer = peer_ms(n)
        for k in (5, 10):
            loop = ours[("BM_FullLoop", n, k)]
            print("%6d %3d %12.3f %10.3f %10.3f %10.3f %10.3f %12.3f %8.2f" %
                  (n, k, loop, ours[("BM_ShapePriorWarps", n, k)], ours[("BM_PoseSums", n, k)],
                   ours[("BM_RegionRecomputation", n, 0)], ours[("BM_ReDistancing", n, 0)], peer,
                   loop / peer))


if __name__ == "__main__":
    main()
