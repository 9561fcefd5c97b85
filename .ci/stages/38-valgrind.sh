#!/usr/bin/env bash
# The default build's test suite with every test program under valgrind memcheck: any memory
# error or definite leak fails its test. The stress test runs with a small bound.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/ensure-packages.sh
ensure_packages valgrind ninja-build cmake libgtest-dev

jobs="$(nproc)"
# Fair scheduling keeps threads that spin on a lock from starving the others under valgrind.
memcheck="valgrind;--fair-sched=yes;--error-exitcode=99;--leak-check=full"
memcheck+=";--errors-for-leak-kinds=definite"
memcheck+=";--show-leak-kinds=definite;--quiet"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
mkdir -p build
cmake --preset default -B build/valgrind -DCMAKE_CROSSCOMPILING_EMULATOR="$memcheck" \
    >build/valgrind.log 2>&1 || { tail -n 40 build/valgrind.log; exit 1; }
cmake --build build/valgrind >>build/valgrind.log 2>&1 || { tail -n 40 build/valgrind.log; exit 1; }
RIL_DOVIX_STRESS_MESSAGES=400 RIL_DOVIX_STRESS_MS=1000 \
    ctest --test-dir build/valgrind -j "$jobs" --output-on-failure --timeout 300
