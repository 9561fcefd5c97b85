#!/usr/bin/env bash
# The README's demo command: builds the demo and runs it on the sample messages. Checks that the
# run shows what the README promises: the report of the oversized line, both sections, and that
# the oldest lines were evicted.
set -euo pipefail
cd "$(dirname "$0")/../.."

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
cmake --workflow --preset demo --fresh >"$log" 2>&1 || { cat "$log"; exit 1; }

expect() {
    if ! grep -qF -- "$1" "$log"; then
        cat "$log"
        echo "demo: missing from the run: $1"
        exit 1
    fi
}
expect "E/RIL: Oversized message of "
expect "========== Haldebug Begin Dump General Buffer =========="
expect "========== Haldebug End Dump Priority Buffer =========="
expect "] modem crashed: assert in l1_sched.c:1042"
expect "] #24 RIL_REQUEST_SCREEN_STATE on"
if grep -qF "] #01 " "$log"; then
    cat "$log"
    echo "demo: the oldest line should have been evicted"
    exit 1
fi
echo "demo: 1 passed, 0 failed"
