#!/usr/bin/env bash
# The default build's test suite with every test program under valgrind memcheck: any memory
# error or definite leak fails its test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/ensure-packages.sh
ensure_packages valgrind ninja-build cmake libgtest-dev

# The valgrind preset runs each test program under memcheck (with --fair-sched=yes, so that
# threads that spin on a lock do not starve the others) and the stress test with a small bound.
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" CTEST_PARALLEL_LEVEL="$(nproc)"
mkdir -p build
cmake --workflow --preset valgrind --fresh >build/valgrind.log 2>&1 || {
    tail -n 80 build/valgrind.log
    exit 1
}
grep -E 'tests passed' build/valgrind.log
