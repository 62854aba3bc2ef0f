#!/usr/bin/env python3
"""Speed of the Python package, run by hand: segment against the Octave toolbox's ostrel_segment
on the same call (the ratio Python / Octave), and segment_many on N images one by one, on Dask's
local threads and on a LocalCluster of worker processes (the speed-ups over one by one).

    /usr/bin/python3 bench/python/many_images.py [--images 16] [--workers 4] [--repeat 3]

Run from the checkout's top folder after tools/test.sh or tools/demo.sh (the installed package
is used unless PYTHONPATH says otherwise; the Octave side needs the toolbox in inst/ and the
plug-ins in build/release/mex).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import ostrel

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from conftest import occluded_scene  # noqa: E402


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def octave_seconds(scene, model, pose, repeat):
    inst = os.path.join(ROOT, "inst")
    mex = os.path.join(ROOT, "build", "release", "mex")
    if not os.path.isfile(os.path.join(inst, "ostrel_segment.m")):
        return None
    import scipy.io
    with tempfile.TemporaryDirectory() as work:
        scipy.io.savemat(os.path.join(work, "in.mat"), {
            "img": scene["image"],
            "model": {"mean": model.mean.astype(float),
                      "modes": np.moveaxis(model.modes, 0, 2).astype(float),
                      "eigenvalues": model.eigenvalues.astype(float).reshape(-1, 1)},
            "pose": {"center": np.array([pose.center]) + 1, "scale": pose.scale,
                     "angle": pose.angle, "shear": 0.0}})
        script = ("addpath ('%s'); addpath ('%s'); load in.mat; best = Inf; "
                  "for r = 1:%d, t = tic; ostrel_segment (img, model, pose, 'Threads', 1); "
                  "best = min (best, toc (t)); end; printf ('%%.6f\\n', best);"
                  % (mex, inst, repeat))
        out = subprocess.run(["octave-cli", "--norc", "--quiet", "--eval", script], cwd=work,
                             capture_output=True, text=True, check=True)
        return float(out.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--images", type=int, default=16)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    scene = occluded_scene()
    model = ostrel.ShapeModel.fit(scene["masks"])
    pose = ostrel.Pose((scene["center"][0] + 4, scene["center"][1] - 3),
                       scale=scene["scale"] * 1.1, angle=scene["angle"] + 4)
    ours = best(lambda: ostrel.segment(scene["image"], model, pose, n_threads=1), args.repeat)
    theirs = octave_seconds(scene, model, pose, args.repeat)
    print("segment, 300 x 400 image, 96 x 96 model, 400 iterations, one core thread: "
          "Python %.3f s" % ours + ("" if theirs is None else
                                    ", Octave ostrel_segment %.3f s, ratio %.2f"
                                    % (theirs, ours / theirs)))

    images, poses = [], []
    for k in range(args.images):
        s = occluded_scene(seed=100 + k, center=(200.0 + 2 * k, 150.0 - k))
        images.append(s["image"])
        poses.append(ostrel.Pose((s["center"][0] + 3, s["center"][1] - 2),
                                 scale=s["scale"] * 1.05, angle=s["angle"] + 3))
    one_by_one = best(lambda: [ostrel.segment(i, model, p, n_threads=1)
                               for i, p in zip(images, poses)], 1)
    threads = best(lambda: ostrel.segment_many(images, model, poses), 1)
    import distributed
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        ostrel.segment_many(images[:args.workers], model, poses[:args.workers], client=client,
                            iterations=1)  # workers warm
        cluster_time = best(lambda: ostrel.segment_many(images, model, poses, client=client), 1)
    print("segment_many, %d images of 300 x 400 on %d cores: one by one %.2f s, local threads "
          "%.2f s (x %.1f), %d worker processes %.2f s (x %.1f)"
          % (args.images, os.cpu_count(), one_by_one, threads, one_by_one / threads,
             args.workers, cluster_time, one_by_one / cluster_time))


if __name__ == "__main__":
    main()
