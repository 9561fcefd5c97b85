#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for RIL_DOVIX_FUZZ_SECONDS (20) from a copy of its
# seed corpus, all at once. A crash, leak, sanitizer report or failed check fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/ensure-packages.sh
ensure_packages clang libclang-rt-14-dev ninja-build cmake

seconds="${RIL_DOVIX_FUZZ_SECONDS:-20}"
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)"
mkdir -p build
cmake --workflow --preset fuzz --fresh >build/fuzz.log 2>&1 || { tail -n 60 build/fuzz.log; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
targets=(ringbuffer_fuzzer buffer_size_fuzzer debug_dump_fuzzer)
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
    build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
        "$work/$target/corpus" >"$work/$target/log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -E '^Done [0-9]+ runs' "$work/$target/log" | tail -n 1)"
    else
        echo "$target FAILED"; tail -n 60 "$work/$target/log"
        for artifact in "$work/$target/artifacts"/*; do
            [ -e "$artifact" ] && { echo "input $artifact:"; od -A x -t x1z "$artifact" | head -n 20; }
        done
        status=1
    fi
done
exit "$status"
