#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Sums up the JSON of ril_dovix_paired processes (bench/paired.sh): for each case and each build
of the library, its throughput and its paired ratios against spdlog's ring sink and the string
ring, as the median and the range over the processes of each process's median, the median CoV
of the per-trial ratio within a process, and, where the processes' throughputs fall into two
groups, how many ran in each. Marks each goal that a process missed.

Usage: bench/paired_report.py [--check] PROCESS.json...
With --check it exits with status 1 when a goal is missed.
"""

import json
import statistics
import sys

LIBRARY = ["linked", "dlopen"]
# A gap of this factor between neighbouring process medians splits them into two regimes.
REGIME_GAP = 1.5


def cov(values):
    return statistics.pstdev(values) / statistics.mean(values) if len(values) > 1 else 0.0


def spread(values, fmt="{:.2f}"):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def alone_ratio(process, case, build):
    """The throughput of one thread on each buffer over that of one thread alone: paired with one
    thread recording the same lines right after, in the same trial, where the output has it;
    otherwise the process's median over its median of the case "1 thread"."""
    if build + " alone" in process[case]:
        return statistics.median(a / b for a, b in zip(process[case][build],
                                                       process[case][build + " alone"]))
    return statistics.median(process[case][build]) / statistics.median(process["1 thread"][build])


def regimes(values):
    ordered = sorted(values)
    gaps = [(ordered[i + 1] / ordered[i], i) for i in range(len(ordered) - 1) if ordered[i] > 0]
    if not gaps:
        return ""
    gap, at = max(gaps)
    if gap < REGIME_GAP:
        return "one"
    slow, fast = ordered[:at + 1], ordered[at + 1:]
    return (f"{len(slow)} slow ({statistics.median(slow):.2f}), "
            f"{len(fast)} fast ({statistics.median(fast):.2f})")


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [arg for arg in args if arg != "--check"]
    missed = False
    processes = []
    for path in args:
        with open(path) as f:
            processes.append(json.load(f)["cases"])
    if not processes:
        sys.exit("no process output given")
    cases = list(processes[0].keys())
    print(f"{len(processes)} processes; throughput in Mlines/s and ratios of throughput: "
          "median of the process medians (min-max over processes); CoV: median over processes "
          "of the per-trial ratio's CoV")
    print()
    header = ("| case | build | Mlines/s | vs spdlog | CoV | vs string ring | CoV | regimes | "
              "goal |")
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for case in cases:
        for build in LIBRARY:
            tput = [statistics.median(p[case][build]) for p in processes]
            ratios = {}
            covs = {}
            for peer in ("spdlog", "ring"):
                per = [[a / b for a, b in zip(p[case][build], p[case][peer])] for p in processes]
                ratios[peer] = [statistics.median(r) for r in per]
                covs[peer] = statistics.median(cov(r) for r in per)
            notes = []
            threads = processes[0][case]["threads"]
            each = case.startswith("one thread on each")
            if each:
                scale = [alone_ratio(p, case, build) for p in processes]
                notes.append(f"x 1 thread {spread(scale)}"
                             + ("" if min(scale) >= 1.8 else " MISSED 1.8"))
            elif processes[0][case].get("turns"):
                pass  # a measure of one hand-over, without a goal
            elif threads == 1:
                if min(ratios["spdlog"]) < 1.25:
                    notes.append("MISSED time 0.8 of spdlog's")
            else:
                if statistics.median(ratios["spdlog"]) < 1.0 or min(ratios["spdlog"]) < 0.9:
                    notes.append("MISSED spdlog")
                if threads in (2, 4) and statistics.median(ratios["ring"]) < 0.9:
                    notes.append("MISSED 0.9 of ring")
            print(f"| {case} | {build} | {spread(tput)} | {spread(ratios['spdlog'])} | "
                  f"{covs['spdlog'] * 100:.0f} % | {spread(ratios['ring'])} | "
                  f"{covs['ring'] * 100:.0f} % | {regimes(tput)} | {'; '.join(notes) or 'ok'} |")
            missed = missed or any("MISSED" in note for note in notes)
    extras = [name for name in processes[0][cases[0]] if name.startswith("lib:") and not name.endswith(" alone")]
    if extras:
        # Every build against one: "lib:before" where it is given, else this build's copy.
        base = "lib:before" if "lib:before" in extras else "dlopen"
        print()
        print(f"Builds of the library, each dlopen()ed; ratio to {base}, paired per trial:")
        print()
        print("| case | build | Mlines/s | / " + base + " | CoV |")
        print("|---|---|---|---|---|")
        for case in cases:
            for build in ["dlopen"] + extras:
                if build == base:
                    continue
                if case.startswith("one thread on each"):
                    scale = [alone_ratio(p, case, build) for p in processes]
                    print(f"| {case}: x 1 thread | {build} | {spread(scale)} | | |")
                per = [[a / b for a, b in zip(p[case][build], p[case][base])] for p in processes]
                mine = [statistics.median(p[case][build]) for p in processes]
                print(f"| {case} | {build} | {spread(mine)} | "
                      f"{spread([statistics.median(r) for r in per])} | "
                      f"{statistics.median(cov(r) for r in per) * 100:.0f} % |")
    print()
    print("| case | peer | Mlines/s | regimes |")
    print("|---|---|---|---|")
    for case in cases:
        for peer in ("spdlog", "ring"):
            tput = [statistics.median(p[case][peer]) for p in processes]
            print(f"| {case} | {peer} | {spread(tput)} | {regimes(tput)} |")
    if check and missed:
        sys.exit("a goal was missed")


if __name__ == "__main__":
    main()
