#!/usr/bin/env bash
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
#
# Instructions per debug() call at steady state, counted by callgrind: the program recording
# CALLS lines minus the same program recording none, divided by CALLS. Repeatable for the same
# binary, whatever else the machine is doing.
#
# Usage: bench/count_instructions.sh PROGRAM [CALLS]
set -euo pipefail
program="$1"
calls="${2:-100000}"

count() {
    local out
    out="$(mktemp)"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$program" "$1" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    rm -f "$out"
}

with="$(count "$calls")"
without="$(count 0)"
echo "instructions per call: $(( (with - without) / calls )) ($with - $without over $calls calls)"
