#!/usr/bin/python3
"""Times iFM2D_SDF and SDF_FM against scikit-fmm and scipy on the same circle grids, in one run.

Usage: /usr/bin/python3 bench/distance/peers.py <build>/bench/kernel/bench_kernel_sdf \
           <build>/bench/distance/bench_distance_sdf_fm

Runs both benchmark binaries (Google Benchmark, JSON output), then times skfmm.distance on the
full grid and with narrow=3.0, and scipy's signed distance_transform_edt, on circles of radius n/4
on n x n grids (n = 256, 512, 1024), and prints each of ours with its ratio to the peers
(ratio = ours / peer; below 1.0 is faster). Single thread throughout.
"""
import json
import subprocess
import sys
import time

import numpy as np
import skfmm
from scipy import ndimage

SIZES = (256, 512, 1024)


def circle(n):
    """phi = |p - c| - n/4 with the centre a little off the grid points, as the benchmarks use."""
    c, r = n / 2.0 + 0.3, n / 4.0
    x, y = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    return (np.hypot(x - c, y - c) - r).astype(np.float32)


def best_ms(f, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return 1000.0 * min(times)


def peer_times(n):
    phi = circle(n)
    repeats = 5 if n < 1024 else 3
    return {
        "skfmm": best_ms(lambda: skfmm.distance(phi), repeats),
        "skfmm_narrow3": best_ms(lambda: skfmm.distance(phi, narrow=3.0), repeats),
        "edt": best_ms(lambda: ndimage.distance_transform_edt(phi >= 0)
                       - ndimage.distance_transform_edt(phi < 0), repeats),
    }


def our_times(binary):
    """Median real time in ms of every benchmark of one binary, by 'name/size'."""
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            result[b["run_name"].split("BM_", 1)[1]] = b["real_time"] * scale
    return result


def main(binaries):
    ours = {}
    for binary in binaries:
        ours.update(our_times(binary))
    peers = {n: peer_times(n) for n in SIZES}
    print("%-22s %6s %10s %10s %10s %10s" % ("ours", "n", "ms", "/skfmm", "/narrow3", "/edt"))
    for name in sorted(ours):
        routine_band, n = name.rsplit("/", 1)
        if not n.isdigit() or int(n) not in peers:
            continue
        p = peers[int(n)]
        t = ours[name]
        print("%-22s %6s %10.2f %10.2f %10.2f %10.2f" % (routine_band, n, t, t / p["skfmm"],
                                                        t / p["skfmm_narrow3"], t / p["edt"]))
    print()
    print("%-22s %6s %10s" % ("peer", "n", "ms"))
    for n in SIZES:
        for k, v in peers[n].items():
            print("%-22s %6d %10.2f" % (k, n, v))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
