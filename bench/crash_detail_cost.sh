#!/usr/bin/env bash
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
#
# The cost of the crash details: instructions per debug() call with them on against without
# (bench/count_instructions.sh, both programs of the same build). Fails when the details add more
# than MAX_PERCENT (10) per cent.
#
# Usage: bench/crash_detail_cost.sh BENCH_DIR [CALLS] [MAX_PERCENT]
set -euo pipefail
dir="$1"
calls="${2:-100000}"
max="${3:-10}"
here="$(dirname "$0")"

per_call() { bash "$here/count_instructions.sh" "$1" "$calls" | sed -n 's/^instructions per call: \([0-9]*\).*/\1/p'; }

off="$(per_call "$dir/ril_dovix_count_instructions")"
on="$(per_call "$dir/ril_dovix_count_instructions_crash_detail")"
echo "instructions per call: $off without the crash details, $on with them"
if (( on * 100 > off * (100 + max) )); then
    echo "the crash details cost more than $max % a call"
    exit 1
fi
