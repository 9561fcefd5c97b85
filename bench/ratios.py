#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Runs the benchmark binary once with random interleaving and repetitions, and prints for each
pair of benchmarks the median, minimum and maximum of the per-repetition ratios (ours / other).

A benchmark with N threads reports wall time over the calls of all threads; the per-call cost that
one caller sees is that figure times N, and the ratios use that cost.

Usage: bench/ratios.py BINARY [--repetitions N] [--min-time SECONDS] [--json OUT]
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile

# (what, ours, other, goal): the ratio ours / other should be at most goal.
PAIRS = [
    ("debug 1 thread / ring sink 1 thread", "BM_Debug_OneBuffer/real_time/threads:1",
     "BM_Peer_RingSink/real_time/threads:1", 0.8),
    ("debug 1 thread / formatting sink 1 thread", "BM_Debug_OneBuffer/real_time/threads:1",
     "BM_Peer_FormattingSink/real_time/threads:1", 0.5),
    ("one thread on each buffer / 1 thread", "BM_Debug_BothBuffers/real_time/threads:2",
     "BM_Debug_OneBuffer/real_time/threads:1", 1.15),
    ("debug 2 threads / ring sink 2 threads", "BM_Debug_OneBuffer/real_time/threads:2",
     "BM_Peer_RingSink/real_time/threads:2", None),
    ("debug 4 threads / ring sink 4 threads", "BM_Debug_OneBuffer/real_time/threads:4",
     "BM_Peer_RingSink/real_time/threads:4", None),
    ("debug 8 threads / ring sink 8 threads", "BM_Debug_OneBuffer/real_time/threads:8",
     "BM_Peer_RingSink/real_time/threads:8", 1.1),
    ("debug 8 threads / formatting sink 8 threads", "BM_Debug_OneBuffer/real_time/threads:8",
     "BM_Peer_FormattingSink/real_time/threads:8", None),
    ("dump to /dev/null / bare write loop", "BM_Dump/DevNull", "BM_BareWriteLoop/DevNull", 1.1),
    ("dump to a file / bare write loop", "BM_Dump/RegularFile", "BM_BareWriteLoop/RegularFile",
     1.1),
    ("debug 1 thread / floor", "BM_Debug_OneBuffer/real_time/threads:1", "BM_Floor", None),
]


def per_call_ns(run):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
    return run["real_time"] * scale * run.get("threads", 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--json", help="keep the benchmark's JSON output here")
    args = parser.parse_args()

    out = args.json or tempfile.NamedTemporaryFile(suffix=".json", delete=False).name
    subprocess.run([args.binary, "--benchmark_enable_random_interleaving=true",
                    f"--benchmark_repetitions={args.repetitions}",
                    f"--benchmark_min_time={args.min_time}",
                    "--benchmark_report_aggregates_only=false", "--benchmark_format=console",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   check=True, stdout=sys.stderr)
    with open(out) as f:
        report = json.load(f)

    # name -> {repetition index: per-call ns}
    runs = {}
    for run in report["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        runs.setdefault(run["name"], {})[run.get("repetition_index", 0)] = per_call_ns(run)

    print(f"{'pair':45} {'median':>8} {'min':>8} {'max':>8} {'goal':>6}")
    for what, ours, other, goal in PAIRS:
        if ours not in runs or other not in runs:
            print(f"{what:45} {'(not run)':>8}")
            continue
        ratios = [runs[ours][i] / runs[other][i] for i in sorted(runs[ours]) if i in runs[other]]
        median = statistics.median(ratios)
        verdict = "" if goal is None else f"<={goal:<4} {'ok' if median <= goal else 'MISSED'}"
        print(f"{what:45} {median:8.3f} {min(ratios):8.3f} {max(ratios):8.3f} {verdict}")

    print()
    print(f"{'benchmark':45} {'median ns per call':>20}")
    for name, reps in runs.items():
        print(f"{name:45} {statistics.median(reps.values()):20.1f}")


if __name__ == "__main__":
    main()
