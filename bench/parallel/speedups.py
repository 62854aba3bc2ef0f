#!/usr/bin/env python3
"""Speed-up of benchmarks by thread count.

Runs a Google Benchmark binary of build/release/bench/ once per thread count, with
OSTREL_NUM_THREADS set as a plug-in call would see it, and prints per benchmark the least wall
time of the repetitions at each count and the speed-up over one thread. Wall time, not the CPU
time of the calling thread: the workers' time counts too.

    /usr/bin/python3 bench/parallel/speedups.py build/release/bench/shape/shape_bench \\
        --filter 'BM_FullLoop/n:512/K:5' --threads 1,2,4,8 --repetitions 5

--counter NAME prints the least value of that user counter instead of the time (in the
counter's own unit), e.g. the pool's own cost per loop:

    /usr/bin/python3 bench/parallel/speedups.py build/release/bench/parallel/bench_pool \\
        --filter BM_Loop --counter loop_us --threads 1,2,4,8 --repetitions 5
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile


def run(binary, filt, threads, repetitions, min_time, counter):
    env = dict(os.environ, OSTREL_NUM_THREADS=str(threads))
    # the report goes to a file: what the cores print goes to stdout
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        cmd = [binary, f"--benchmark_out={report.name}", "--benchmark_out_format=json",
               f"--benchmark_repetitions={repetitions}"]
        if filt:
            cmd.append(f"--benchmark_filter={filt}")
        if min_time:
            cmd.append(f"--benchmark_min_time={min_time}")
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
        with open(report.name) as f:
            data = json.load(f)
    best = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        # per iteration of the loop when the benchmark counts them, else per call
        if counter:
            if counter not in b:
                continue
            best[name] = min(best.get(name, float("inf")), float(b[counter]))
            continue
        t = b["real_time"]
        unit = b.get("time_unit", "ns")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
        best[name] = min(best.get(name, float("inf")), t * scale)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("--filter", default="")
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="")
    ap.add_argument("--counter", default="", help="a user counter to print instead of the time")
    a = ap.parse_args()
    counts = [int(t) for t in a.threads.split(",")]
    times = {n: run(a.binary, a.filter, n, a.repetitions, a.min_time, a.counter) for n in counts}
    names = list(times[counts[0]])
    what = f"{a.counter}, least" if a.counter else "ms per call, least of repetitions"
    width = max([len(s) for s in names] + [len(what) + 12])
    print(f"{'benchmark (' + what + ')':<{width}}  " +
          "  ".join(f"{str(n) + ' thr':>10}" for n in counts) + "   speed-up " +
          " ".join(f"{n:>5}" for n in counts[1:]))
    for s in names:
        row = [times[n].get(s, float("nan")) for n in counts]
        ups = [row[0] / t if t > 0 else float("nan") for t in row[1:]]
        print(f"{s:<{width}}  " + "  ".join(f"{t:10.3f}" for t in row) + "            " +
              " ".join(f"{u:5.2f}" for u in ups))
    return 0


if __name__ == "__main__":
    sys.exit(main())
