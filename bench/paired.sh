#!/usr/bin/env bash
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
#
# The paired benchmark in one command: builds the bench preset, runs ril_dovix_paired in
# PROCESSES processes one after another (9 by default) and prints the table of
# bench/paired_report.py. The processes' JSON stays in OUT_DIR (build/paired by default).
#
# Usage: bench/paired.sh [PROCESSES [TRIALS [LINES_PER_TRIAL]]]
# Environment: PAIRED_LIBRARIES, other builds' libraries to pair with (bench/paired_bench.cpp);
# PAIRED_CPUS, a taskset CPU list for the processes (default: all allowed CPUs); PAIRED_NO_BUILD=1
# skips the build; OUT_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
processes="${1:-9}"
trials="${2:-20}"
lines="${3:-100000}"
out="${OUT_DIR:-build/paired}"

if [[ "${PAIRED_NO_BUILD:-}" != 1 ]]; then
    cmake --workflow --preset bench >/dev/null
fi
program=build/bench/bench/ril_dovix_paired
[[ -x "$program" ]] || { echo "no $program: spdlog missing? apt-get install libspdlog-dev"; exit 1; }

mkdir -p "$out"
rm -f "$out"/process-*.json
pin=()
if [[ -n "${PAIRED_CPUS:-}" ]]; then pin=(taskset -c "$PAIRED_CPUS"); fi
for ((process = 1; process <= processes; ++process)); do
    "${pin[@]}" "$program" "$trials" "$lines" >"$out/process-$process.json"
    echo "process $process of $processes done" >&2
done
python3 bench/paired_report.py "$out"/process-*.json
