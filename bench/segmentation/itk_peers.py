#!/usr/bin/python3
"""Whole segmentation calls against ITK's level-set filters, in one run, ratio ours / ITK.

Usage:
    /usr/bin/python3 bench/segmentation/itk_peers.py <build>/bench/segmentation/bench_loop
        [--peers DIR] [--cpu N] [--rounds R] [--cases arch,boundary,radius,memory]

--peers names the folder of the team's ITK peer programs (itk_shape_prior/, itk_bench/, each
with a run.sh that installs ITK from Debian when it is missing and builds the peer; default: the
environment variable OSTREL_PEERS, else ../shared/peers beside the repository's top folder). The
peers are built into itk_peers/ beside the benchmark binary (or ITK_PEER_BUILD, when set).

Cases (every figure a minimum over R rounds; in each round ours and the peer run one after the
other, so both see the same machine):
  arch      the 217 x 180 arch of bench_loop.cpp (3 modes, all forces, Uin/Uout every
            iteration, re-distancing every 5, 400 iterations), time per iteration of a whole call,
            against ITK's shape-prior geodesic active contour example (its own 217 x 180 slice,
            3 modes, 400 iterations; writer->Update() per iteration). Ours is timed after one
            untimed call in the same process (as in a session that called the plug-in before),
            and also as the first call of a fresh process (OSTREL_BENCH_COLD=1), where every
            block the call obtains is fresh pages
  boundary  the boundary force alone, 256^2 and 512^2, re-distancing every 5, marginal cost of
            an iteration (T(110) - T(10)) / 100 on both sides (--boundary-span 10,50: over
            iterations 10 to 50), against ITK's sparse-field geodesic active contour on the
            same disc image and start (itk_bench gac --iters 110 --from 10)
  radius    512^2, all forces, 5 modes, marginal iteration cost (T(50) - T(10)) / 40 for discs
            of radius 32, 64 and 128 (the first iterations, where the contour settles, left
            out), the whole call's T(50) / 50 beside it, and the ratio radius 32 / radius 128
            (ours only)
  memory    bench_loop_memory (beside the binary), each case in a process of its own: the
            working memory of a call in grids (M x N floats), blocks and bytes obtained, what is
            still held after the call, peak resident size, for a short and a ten times longer run

"one thread": OSTREL_NUM_THREADS=1 (ITK: ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1, itk_bench
--threads 1), both pinned with taskset to one core (--cpu, default the last core this process
may use). "default": OSTREL_NUM_THREADS and the ITK thread variable unset, not pinned. Ratios
below 1 mean ours is faster. Run by hand, not by CTest.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import ndimage

# the boundary case's marginal cost spans these iteration counts on both sides (--boundary-span):
# a hundred iterations by default, so the few milliseconds of a process's noise weigh little
# against the peer's tenth of a millisecond per iteration
BOUNDARY_FROM, BOUNDARY_TO = 10, 110
THREADS = {}  # threads the cores used, by setting ("1", "default"), as the benchmark reports
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def peers_folder(arg):
    folder = arg or os.environ.get("OSTREL_PEERS") or os.path.join(REPO, "..", "shared", "peers")
    if not os.path.isfile(os.path.join(folder, "itk_bench", "run.sh")):
        sys.exit("no ITK peer programs in %s: give --peers DIR" % folder)
    return os.path.abspath(folder)


def peer_build(peers, name, binary):
    """Builds the peer (installing ITK when missing) and returns the executable's path."""
    base = os.environ.get("ITK_PEER_BUILD") or os.path.join(
        os.path.dirname(os.path.abspath(binary)), "itk_peers")
    env = dict(os.environ, ITK_PEER_BUILD=os.path.join(base, name))
    script = os.path.join(peers, name, "run.sh")
    exe = run([script, "--build-only"], env=env).strip().splitlines()[-1]
    data = None
    if name == "itk_shape_prior":
        data = run([script, "--data"], env=env).strip().splitlines()[-1]
    return exe, data


def environment(threads, variable):
    env = dict(os.environ)
    env.pop(variable, None)
    if threads == "1":
        env[variable] = "1"
    return env


def run(command, **kwargs):
    """Runs a command, its output caught; on failure shows its error output and stops."""
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode:
        sys.exit("%s failed:\n%s" % (" ".join(command), done.stderr))
    return done.stdout


def pinned(cpu, threads, command):
    return (["taskset", "-c", str(cpu)] + command) if threads == "1" else command


def ours(binary, pattern, cpu, threads, repetitions=3, data=None, cold=False):
    """Minimum real time in seconds of each benchmark matching pattern."""
    env = environment(threads, "OSTREL_NUM_THREADS")
    env.pop("OSTREL_BENCH_COLD", None)
    if cold:
        env["OSTREL_BENCH_COLD"] = "1"
    if data:
        env["OSTREL_BENCH_DATA"] = data
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run(pinned(cpu, threads, [
            binary, "--benchmark_filter=" + pattern, "--benchmark_repetitions=%d" % repetitions,
            "--benchmark_out=" + out.name, "--benchmark_out_format=json"]), env=env)
        result = json.load(open(out.name))
    scale = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}
    times = {}
    for b in result["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["run_name"], b.get("error_message")))
        t = b["real_time"] * scale[b["time_unit"]]
        if "threads" in b:
            THREADS[threads] = int(b["threads"])
        name = b["run_name"].replace("/real_time", "")
        times[name] = min(t, times.get(name, float("inf")))
    return times


def shape_prior_peer(exe, data, cpu, threads, work):
    """ITK's example once, with the command line of ITK's own test: ms per iteration."""
    env = environment(threads, "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS")
    command = [exe, os.path.join(data, "BrainMidSagittalSlice.png"), "output.png",
               "120", "85", "60", "102", "88", "83", "6", "1.0", "0.5", "0.02",
               os.path.join(data, "CorpusCallosumMeanShape.mha"), "3",
               os.path.join(data, "CorpusCallosumMode%d.mha"), "10", "0"]
    out = run(pinned(cpu, threads, command), cwd=work, env=env)
    ms = iterations = None
    for line in out.splitlines():
        if line.startswith("TIMING segmentation_ms "):
            ms = float(line.split()[-1])
        if line.startswith("No. elpased iterations: "):
            iterations = int(line.split()[-1])
    if ms is None or not iterations:
        sys.exit("the shape-prior example printed no timing:\n" + out)
    return ms / iterations


def case_arch(binary, peers, cpu, rounds):
    exe, data = peer_build(peers, "itk_shape_prior", binary)
    best = {}
    variants = (("1", False), ("default", False), ("1", True))
    with tempfile.TemporaryDirectory() as work:
        shape_prior_peer(exe, data, cpu, "1", work)  # warm-up: page cache, libraries
        for _ in range(rounds):
            for threads, cold in variants:
                t = ours(binary, "^BM_Arch/iterations:400(/|$)", cpu, threads, 1, cold=cold)
                ms = 1e3 * t["BM_Arch/iterations:400"] / 400
                key = ("ours", threads, cold)
                best[key] = min(ms, best.get(key, float("inf")))
                if not cold:
                    ms = shape_prior_peer(exe, data, cpu, threads, work)
                    best[("itk", threads)] = min(ms, best.get(("itk", threads), float("inf")))
    print("arch 217 x 180, 3 modes, all forces, Uin/Uout every iteration, re-distancing every 5, "
          "400 iterations (ms per iteration, minima of %d rounds)" % rounds)
    print("  %-40s %10s %10s %12s" % ("ours: threads, call", "ours", "ITK", "ours / ITK"))
    for threads, cold in variants:
        o, p = best[("ours", threads, cold)], best[("itk", threads)]
        print("  %-40s %10.3f %10.3f %12.2f" % (
            "%s, %s" % (threads, "first call of a process" if cold else "after one call"),
            o, p, o / p))
    print("  ours default threads / ITK one thread: %.2f" %
          (best[("ours", "default", False)] / best[("itk", "1")]))
    sys.stdout.flush()


def disc_inputs(size, directory):
    """itk_bench's disc (radius 0.23 S, grey 255) and start phi = r - 0.39 S; our edge indicator
    1 / (1 + |grad G_1 * I|), the feature itk_bench computes for gac."""
    c = (size - 1) / 2.0
    y, x = np.mgrid[0:size, 0:size]
    r = np.hypot(x - c, y - c)
    disk = (255.0 * (r <= 0.23 * size)).astype(np.float32)
    phi = (r - 0.39 * size).astype(np.float32)
    g = (1.0 / (1.0 + ndimage.gaussian_gradient_magnitude(disk.astype(np.float64), 1.0)))
    paths = (os.path.join(directory, "disk_%d.raw" % size),
             os.path.join(directory, "init_%d.raw" % size))
    disk.tofile(paths[0])  # itk_bench: x fastest
    phi.tofile(paths[1])
    g.astype(np.float32).T.tofile(os.path.join(directory, "g_%d.f32" % size))  # host order
    phi.T.tofile(os.path.join(directory, "phi_%d.f32" % size))
    return paths


def case_boundary(binary, peers, cpu, rounds):
    exe, _ = peer_build(peers, "itk_bench", binary)
    best = {}
    with tempfile.TemporaryDirectory() as directory:
        paths = {size: disc_inputs(size, directory) for size in (256, 512)}
        for _ in range(rounds):
            for threads in ("1", "default"):
                t = ours(binary, "^BM_Boundary/n:[0-9]+/iterations:(%d|%d)/" % (BOUNDARY_FROM, BOUNDARY_TO),
                         cpu, threads, 3, directory)
                for size in (256, 512):
                    name = "BM_Boundary/n:%d/iterations:%d"
                    ms = 1e3 * (t[name % (size, BOUNDARY_TO)] - t[name % (size, BOUNDARY_FROM)]) \
                        / (BOUNDARY_TO - BOUNDARY_FROM)
                    key = ("ours", size, threads)
                    best[key] = min(ms, best.get(key, float("inf")))
                    command = [exe, "gac", str(size), "--in", paths[size][0], "--init",
                               paths[size][1], "--iters", str(BOUNDARY_TO), "--from",
                               str(BOUNDARY_FROM), "--threads", threads, "--repeats", "7"]
                    out = run(pinned(cpu, threads, command))
                    ms = json.loads(out.strip().splitlines()[-1])["ms_per_iteration"]
                    key = ("itk", size, threads)
                    best[key] = min(ms, best.get(key, float("inf")))
    print("boundary force alone, re-distancing every 5, marginal ms per iteration "
          "(T(%d) - T(%d)) / %d, minima of %d rounds" % (BOUNDARY_TO, BOUNDARY_FROM,
                                                        BOUNDARY_TO - BOUNDARY_FROM, rounds))
    print("  %-6s %-9s %10s %10s %14s" % ("size", "threads", "ours", "ITK gac", "ours / ITK"))
    for size in (256, 512):
        for threads in ("1", "default"):
            o, p = best[("ours", size, threads)], best[("itk", size, threads)]
            print("  %-6d %-9s %10.3f %10.3f %14.2f" % (size, threads, o, p, o / p))
        print("  %-6d ours default threads / ITK one thread: %.2f" %
              (size, best[("ours", size, "default")] / best[("itk", size, "1")]))


def case_radius(binary, cpu, rounds):
    radii = (32, 64, 128)
    best = {}
    for _ in range(rounds):
        for threads in ("1", "default"):
            t = ours(binary, "^BM_Disc/n:512/K:5/", cpu, threads, 3)
            for radius in radii:
                name = "BM_Disc/n:512/K:5/radius:%d/iterations:%d"
                per = {"marginal": 1e3 * (t[name % (radius, 50)] - t[name % (radius, 10)]) / 40,
                       "call": 1e3 * t[name % (radius, 50)] / 50}
                for kind, ms in per.items():
                    key = (radius, threads, kind)
                    best[key] = min(ms, best.get(key, float("inf")))
    print("512^2, all forces, 5 modes, Uin/Uout and re-distancing every 5: ms per iteration, "
          "marginal (T(50) - T(10)) / 40 and whole call T(50) / 50, minima of %d rounds of 3"
          % rounds)
    print("  %-9s %-8s %10s %10s %10s %12s" % ("threads", "kind", "r 32", "r 64", "r 128",
                                              "r32 / r128"))
    for threads in ("1", "default"):
        for kind in ("marginal", "call"):
            row = [best[(radius, threads, kind)] for radius in radii]
            print("  %-9s %-8s %10.3f %10.3f %10.3f %12.2f" % (threads, kind, row[0], row[1],
                                                             row[2], row[0] / row[2]))


def case_memory(binary, cpu):
    memory = os.path.join(os.path.dirname(os.path.abspath(binary)), "bench_loop_memory")
    cases = ("BM_ArchMemory/iterations:100", "BM_ArchMemory/iterations:1000",
             "BM_DiscMemory/n:512/iterations:50", "BM_DiscMemory/n:512/iterations:500")
    print("working memory of a call, counted at the cores' allocator (one thread, each case in "
          "a process of its own)")
    print("  %-36s %10s %10s %16s %12s %10s" % ("case", "peak grids", "blocks",
                                                "grids obtained/it", "held after", "RSS MiB"))
    for case in cases:
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            run(["taskset", "-c", str(cpu), memory, "--benchmark_filter=^%s(/|$)" % case,
                 "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                env=environment("1", "OSTREL_NUM_THREADS"))
            b = [b for b in json.load(open(out.name))["benchmarks"]
                 if b.get("run_type") == "iteration"][0]
        print("  %-36s %10.2f %10d %16.3f %12d %10.1f" % (
            case, b["peak_grid_floats"], b["blocks_per_call"],
            b["obtained_grid_floats_per_iteration"], b["held_after_bytes"], b["max_rss_mib"]))


def main():
    global BOUNDARY_FROM, BOUNDARY_TO
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--peers")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", default="arch,boundary,radius,memory")
    parser.add_argument("--boundary-span", default="%d,%d" % (BOUNDARY_FROM, BOUNDARY_TO),
                        help="FROM,TO: the two iteration counts of the boundary case (10,50 "
                             "and 10,110 are among the benchmark's)")
    args = parser.parse_args()
    BOUNDARY_FROM, BOUNDARY_TO = (int(n) for n in args.boundary_span.split(","))
    cases = args.cases.split(",")
    peers = peers_folder(args.peers) if {"arch", "boundary"} & set(cases) else None
    print("one thread pinned to core %d; default threads not pinned; load average %.1f" %
          (args.cpu, os.getloadavg()[0]))
    for case in cases:
        if case == "arch":
            case_arch(args.binary, peers, args.cpu, args.rounds)
        elif case == "boundary":
            case_boundary(args.binary, peers, args.cpu, args.rounds)
        elif case == "radius":
            case_radius(args.binary, args.cpu, args.rounds)
        elif case == "memory":
            case_memory(args.binary, args.cpu)
        else:
            sys.exit("unknown case %s" % case)
        sys.stdout.flush()
    if THREADS:
        print("threads of the cores: %s" % ", ".join(
            "%s -> %d" % (k, v) for k, v in sorted(THREADS.items())))


if __name__ == "__main__":
    main()
