#!/usr/bin/python3
"""Boundary-only loop of ostrel_mex against scikit-image's morphological geodesic active contour,
per iteration, on the same image and edge indicator. Run by hand:

    /usr/bin/python3 bench/segmentation/peers.py <build>/bench/segmentation/bench_segmentation

Writes the inputs into a temporary directory, runs our benchmark on them, times the peer in the
same run and prints the ratio (ours / peer; below 1 means ours is faster per iteration).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage
from skimage.segmentation import morphological_geodesic_active_contour

SIZES = (256, 512)
PEER_ITERATIONS = 50


def inputs(size, rng):
    """Disk of radius 0.23 S, contrast 10, noise sigma 2; g = 1 / (1 + |grad(G_2 * I)|^2)."""
    y, x = np.mgrid[0:size, 0:size]
    centre = (size - 1) / 2.0
    r = np.hypot(x - centre, y - centre)
    image = 10.0 * (r <= 0.23 * size) + 2.0 * rng.standard_normal((size, size))
    smooth = ndimage.gaussian_filter(image, 2.0)
    gy, gx = np.gradient(smooth)
    g = (1.0 / (1.0 + gx * gx + gy * gy)).astype(np.float32)
    phi = (r - 0.39 * size).astype(np.float32)
    return g, phi


def ours(binary, directory):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=BM_"],
                         env=dict(os.environ, OSTREL_BENCH_DATA=directory),
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["sec_per_iteration"] for b in json.loads(out)["benchmarks"]}


def peer(g, phi):
    init = (phi < 0).astype(np.int8)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        morphological_geodesic_active_contour(g, PEER_ITERATIONS, init_level_set=init,
                                              smoothing=1, threshold="auto", balloon=-1)
        best = min(best, (time.perf_counter() - start) / PEER_ITERATIONS)
    return best


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = np.random.default_rng(3)
    with tempfile.TemporaryDirectory() as directory:
        data = {}
        for size in SIZES:
            g, phi = inputs(size, rng)
            data[size] = (g, phi)
            # host order: element (x, y) at y + x*M, i.e. column-major
            g.T.tofile(os.path.join(directory, "g_%d.f32" % size))
            phi.T.tofile(os.path.join(directory, "phi_%d.f32" % size))
        times = ours(sys.argv[1], directory)
    print("%-6s %-14s %-14s %-14s %-8s %s" % ("size", "ours ms/iter", "no-reinit", "peer ms/iter",
                                            "ratio", "full-grid share"))
    for size in SIZES:
        loop = times["BM_BoundaryLoop/%d" % size]
        no_reinit = times["BM_BoundaryLoopNoReinit/%d" % size]
        empty = times["BM_EmptyBand/%d" % size]
        theirs = peer(*data[size])
        print("%-6d %-14.3f %-14.3f %-14.3f %-8.3f %.0f%%" % (
            size, 1e3 * loop, 1e3 * no_reinit, 1e3 * theirs, loop / theirs, 100.0 * empty / loop))


if __name__ == "__main__":
    main()
