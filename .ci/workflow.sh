#!/usr/bin/env bash
# Sourced by CI stages: run_workflow PRESET runs `cmake --workflow --preset PRESET --fresh` on all
# cores with its output in build/PRESET.log, shows the log's end if it fails, and prints the
# test summary.
run_workflow() {
    local preset="$1"
    export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" CTEST_PARALLEL_LEVEL="$(nproc)"
    mkdir -p build
    cmake --workflow --preset "$preset" --fresh >"build/$preset.log" 2>&1 || {
        tail -n 80 "build/$preset.log"
        return 1
    }
    grep -E 'tests passed' "build/$preset.log"
}
