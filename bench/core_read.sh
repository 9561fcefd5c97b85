#!/usr/bin/env bash
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
#
# Elapsed time and peak memory (GNU time's %e and %M) of the core reader on a gcore core of
# tests/programs/core_subject.cpp with both buffers full at MIB MiB each: RUNS runs of
# `ril_dovix_report.py core CORE --out FILE`, each checked byte for byte against the program's
# own dump().
#
# Usage: bench/core_read.sh [MIB [RUNS]]    (default 64 3)
# SUBJECT names the program (default build/default/tests/core_subject); PYTHON the interpreter;
# REPORT_TOOL another tool to measure, or several separated by ':' (measured in turn, each run).
set -euo pipefail
cd "$(dirname "$0")/.."
mib="${1:-64}"
runs="${2:-3}"
subject="$(realpath "${SUBJECT:-build/default/tests/core_subject}")"
python="${PYTHON:-python3}"
IFS=: read -r -a tools <<<"${REPORT_TOOL:-tools/ril_dovix_report.py}"

[ -x /usr/bin/time ] || { echo "core_read.sh needs GNU time: apt-get install time"; exit 2; }
command -v gcore >/dev/null || { echo "core_read.sh needs gdb's gcore"; exit 2; }
[ -x "$subject" ] || { echo "no program $subject: build the default preset first"; exit 2; }
work="$(mktemp -d)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Lines of 100 bytes (about 130 stored), half to each buffer: a quarter more than both hold.
"$python" - "$mib" >"$work/input" <<'EOF'
import sys
count = int(sys.argv[1]) * 1048576 * 2 * 5 // 4 // 100
out = sys.stdout
for number in range(count):
    out.write("%s line %09d %s\n" % ("GP"[number % 2], number, "x" * 80))
EOF

"$subject" wait "$work/dump.txt" --bufsize $((mib * 1024)) <"$work/input" >"$work/ready" &
pid=$!
for _ in $(seq 600); do
    grep -q ready "$work/ready" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; exit 1; }
    sleep 0.5
done
grep -q ready "$work/ready" || { echo "the program did not get ready"; exit 1; }
gcore -o "$work/core" "$pid" >/dev/null 2>&1
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
core="$work/core.$(ls "$work" | sed -n 's/^core\.//p' | head -n 1)"
rm -f "$work/input"

echo "== core reader: a gcore core of $(($(stat -c %s "$core") / 1000000)) MB, buffers of" \
    "$mib MiB, dump of $(($(stat -c %s "$work/dump.txt") / 1000000)) MB"
for run in $(seq "$runs"); do
    for tool in "${tools[@]}"; do
        status=0
        /usr/bin/time -f '%e %M' -o "$work/time" "$python" "$tool" core "$core" \
            --out "$work/out.txt" 2>"$work/stderr" || status=$?
        if [ "$status" -ne 0 ]; then
            echo "run $run of $tool: exit $status"; cat "$work/stderr"; exit 1
        fi
        cmp -s "$work/out.txt" "$work/dump.txt" ||
            { echo "run $run of $tool: not the program's dump"; exit 1; }
        read -r seconds kib <"$work/time"
        printf 'run %d: %6.2f s, peak RSS %6.1f MB  %s\n' "$run" "$seconds" \
            "$(awk -v k="$kib" 'BEGIN { print k * 1024 / 1e6 }')" "$tool"
        rm -f "$work/out.txt"
    done
done
