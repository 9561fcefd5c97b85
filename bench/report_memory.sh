#!/usr/bin/env bash
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
#
# Peak memory (GNU time's %M) and elapsed time of the report tool on inputs that
# bench/report_inputs.py writes: a bugreport of BUGREPORT_MIB MiB holding one small dump, as text
# and as zip, a dump whose two buffers hold DUMP_MIB MiB each, a bugreport whose radio log is of
# BUGREPORT_MIB MiB (merge --logcat), and a small zip whose dump holds one line of 1 GiB (more
# than any buffer holds, so passed over). Prints each run's figures and the goals they are held
# to (150 MB and 3 s on a 400 MB bugreport; 3 x the dumps' bytes; 150 MB for merge --logcat and
# on the long line).
#
# Usage: bench/report_memory.sh [BUGREPORT_MIB [DUMP_MIB]]    (default 400 64)
# PYTHON names the interpreter (default python3); REPORT_TOOL another tool to measure;
# LONG_LINE_MIB the long line's length (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
bugreport_mib="${1:-400}"
dump_mib="${2:-64}"
python="${PYTHON:-python3}"
tool="${REPORT_TOOL:-tools/ril_dovix_report.py}"

[ -x /usr/bin/time ] || { echo "report_memory.sh needs GNU time: apt-get install time"; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$python" bench/report_inputs.py bugreport "$work/bugreport.txt" "$bugreport_mib"
"$python" bench/report_inputs.py zip "$work/bugreport.zip" "$work/bugreport.txt"
"$python" bench/report_inputs.py dumps "$work/dumps.txt" "$dump_mib"
"$python" bench/report_inputs.py radiolog "$work/radiolog.txt" "$bugreport_mib"
"$python" bench/report_inputs.py longline "$work/longline.zip" "${LONG_LINE_MIB:-1024}"

# measure NAME GOAL_BYTES GOAL_S COMMAND...: one run, its peak RSS (GNU time's %M, in KiB) and
# elapsed time against the goals (0: none).
measure() {
    local name="$1" goal_bytes="$2" goal_s="$3" status kib seconds verdict=""
    shift 3
    status=0
    /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || status=$?
    # The long line is malformed: exit status 1, with its sentence.
    if [ "$status" -ne 0 ] && ! { [ "$status" -eq 1 ] && [ "$name" = "$long_line" ]; }; then
        echo "$name: exit $status"; cat "$work/stderr"; exit 1
    fi
    # GNU time puts "Command exited with non-zero status N" before the figures.
    read -r kib seconds < <(tail -n 1 "$work/time")
    if [ "$goal_bytes" -gt 0 ]; then
        verdict="$(awk -v k="$kib" -v g="$goal_bytes" \
            'BEGIN { printf "goal %.0f MB: %s", g / 1e6, (k * 1024 <= g) ? "met" : "MISSED" }')"
    fi
    if [ "$goal_s" != 0 ]; then
        verdict="$verdict, $(awk -v s="$seconds" -v g="$goal_s" \
            'BEGIN { printf "goal %g s: %s", g, (s <= g) ? "met" : "MISSED" }')"
    fi
    printf '%-36s %8.1f MB %7.2f s   %s\n' "$name" \
        "$(awk -v k="$kib" 'BEGIN { print k * 1024 / 1e6 }')" "$seconds" "$verdict"
}

dump_bytes=$((2 * dump_mib * 1048576))
long_line="summary, zip of a ${LONG_LINE_MIB:-1024} MiB line"
echo "== $tool: peak RSS (MB: 10^6 bytes) and elapsed time; dumps of $((dump_bytes / 1000000)) MB"
measure "summary, ${bugreport_mib} MiB bugreport text" 150000000 3 \
    "$python" "$tool" summary "$work/bugreport.txt"
measure "summary, ${bugreport_mib} MiB bugreport zip" 150000000 3 \
    "$python" "$tool" summary "$work/bugreport.zip"
measure "extract, ${bugreport_mib} MiB bugreport zip" 150000000 3 \
    "$python" "$tool" extract "$work/bugreport.zip" --out "$work/out"
measure "summary, dumps of 2 x ${dump_mib} MiB" $((3 * dump_bytes)) 0 \
    "$python" "$tool" summary "$work/dumps.txt"
measure "merge, dumps of 2 x ${dump_mib} MiB" $((3 * dump_bytes)) 0 \
    "$python" "$tool" merge "$work/dumps.txt"
measure "merge --logcat, ${bugreport_mib} MiB radio log" 150000000 0 \
    "$python" "$tool" merge "$work/radiolog.txt" --logcat
measure "$long_line" 150000000 0 "$python" "$tool" summary "$work/longline.zip"
