#!/usr/bin/python3
"""The loop benchmark of this checkout against the same benchmark on another revision's cores.

Usage:
    /usr/bin/python3 bench/segmentation/against_revision.py [REVISION] [--pattern REGEX]
        [--cpu N] [--rounds R] [--work DIR]

REVISION is any git revision of this repository (default edbe6f9, the last commit before the
loop's work was restricted to the contour's band, given reused memory and threads). Its sources
(git archive) are built with its own CMake files, tests, benchmarks and plug-ins off, into a work
folder (--work DIR, kept for the next run; default a temporary folder, removed afterwards). This
checkout, uncommitted changes included, is built there too, with bench_loop.cpp linked once with
this checkout's cores (bench_loop) and once with every static library of the other build and that
revision's own benchmark seam, bench/bench_seam.cpp and src/*/alloc_std.cpp (bench_loop_base):
the benchmark only calls iLevelSetEvolution, so the same source times both.

Both binaries run the benchmarks matching --pattern (default: 1024^2, all forces, 5 modes, a disc
of radius 256, 5 and 25 iterations) in turn, R rounds (default 5), one thread
(OSTREL_NUM_THREADS=1) pinned with taskset to one core (--cpu, default the last core this process
may use). Printed: milliseconds per iteration of each whole call and, where a benchmark comes with
two iteration counts, the marginal cost of an iteration, (T(n1) - T(n0)) / (n1 - n0), minima over
the rounds, and revision / ours (the speed-up: above 1 means this checkout is faster). Run by
hand, not by CTest.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_REVISION = "edbe6f9"
DEFAULT_PATTERN = "^BM_Disc/n:1024/K:5/radius:256/iterations:(5|25)(/|$)"


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode:
        sys.exit("%s failed:\n%s%s" % (" ".join(command), done.stdout[-3000:], done.stderr[-3000:]))
    return done.stdout


def build(revision, work):
    jobs = str(os.cpu_count() or 2)
    source, base, ours = (os.path.join(work, d) for d in ("revision-src", "revision-build",
                                                           "ours-build"))
    commit = run(["git", "-C", REPO, "rev-parse", "--verify", revision + "^{commit}"]).strip()
    stamp = os.path.join(source, ".revision")
    if not os.path.isfile(stamp) or open(stamp).read().strip() != commit:
        shutil.rmtree(source, ignore_errors=True)
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", commit], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", source], stdin=archive.stdout)
        if archive.wait():
            sys.exit("git archive %s failed" % commit)
        with open(stamp, "w") as f:
            f.write(commit + "\n")
    print("building %s (%s) and this checkout in %s" % (revision, commit[:12], work), flush=True)
    run(["cmake", "-S", source, "-B", base, "-DCMAKE_BUILD_TYPE=Release", "-DOSTREL_TESTS=OFF",
         "-DOSTREL_BENCH=OFF", "-DOSTREL_OCTAVE=OFF"])
    run(["cmake", "--build", base, "-j", jobs])
    run(["cmake", "-S", REPO, "-B", ours, "-DCMAKE_BUILD_TYPE=Release", "-DOSTREL_TESTS=OFF",
         "-DOSTREL_OCTAVE=OFF", "-DOSTREL_BENCH_BASE_BUILD=" + base,
         "-DOSTREL_BENCH_BASE_SOURCE=" + source])
    run(["cmake", "--build", ours, "-j", jobs, "--target", "bench_loop", "bench_loop_base"])
    binaries = {}
    for name in ("bench_loop", "bench_loop_base"):
        found = [os.path.join(d, name) for d, _, files in os.walk(ours) if name in files]
        if not found:
            sys.exit("no %s in %s" % (name, ours))
        binaries[name] = found[0]
    return binaries["bench_loop_base"], binaries["bench_loop"], commit


def times(binary, pattern, cpu):
    """Seconds of each matching benchmark's call, one thread, pinned."""
    env = dict(os.environ, OSTREL_NUM_THREADS="1")
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run(["taskset", "-c", str(cpu), binary, "--benchmark_filter=" + pattern,
             "--benchmark_out=" + out.name, "--benchmark_out_format=json"], env=env)
        result = json.load(open(out.name))
    scale = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}
    found = {}
    for b in result["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["run_name"], b.get("error_message")))
        found[b["run_name"].replace("/real_time", "")] = b["real_time"] * scale[b["time_unit"]]
    if not found:
        sys.exit("no benchmark matches %s" % pattern)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("revision", nargs="?", default=DEFAULT_REVISION)
    parser.add_argument("--pattern", default=DEFAULT_PATTERN)
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="ostrel-rev-")
    os.makedirs(work, exist_ok=True)
    try:
        theirs, ours, commit = build(args.revision, work)
        best = {"revision": {}, "ours": {}}
        for _ in range(args.rounds):
            for side, binary in (("revision", theirs), ("ours", ours)):
                for name, t in times(binary, args.pattern, args.cpu).items():
                    best[side][name] = min(t, best[side].get(name, float("inf")))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print("one thread pinned to core %d, minima of %d rounds; revision %s (%s); load average "
          "%.1f" % (args.cpu, args.rounds, args.revision, commit[:12], os.getloadavg()[0]))
    print("%-52s %12s %12s %10s" % ("ms per iteration", "revision", "ours", "rev / ours"))
    groups = {}
    for name in sorted(best["ours"]):
        m = re.match(r"(.*)/iterations:(\d+)$", name)
        if not m or name not in best["revision"]:
            continue
        n = int(m.group(2))
        groups.setdefault(m.group(1), []).append(n)
        r, o = (1e3 * best[side][name] / n for side in ("revision", "ours"))
        print("%-52s %12.3f %12.3f %10.2f" % (name + " (call)", r, o, r / o))
    for prefix, counts in sorted(groups.items()):
        if len(counts) < 2:
            continue
        n0, n1 = min(counts), max(counts)
        r, o = ((best[side]["%s/iterations:%d" % (prefix, n1)] -
                 best[side]["%s/iterations:%d" % (prefix, n0)]) * 1e3 / (n1 - n0)
                for side in ("revision", "ours"))
        print("%-52s %12.3f %12.3f %10.2f" % ("%s (marginal %d-%d)" % (prefix, n0, n1), r, o,
                                              r / o))


if __name__ == "__main__":
    main()
