#!/usr/bin/env bash
# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer and LeakSanitizer,
# then under ThreadSanitizer. The test presets halt on the first report, so any report fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/ensure-packages.sh
ensure_packages clang libclang-rt-14-dev ninja-build cmake libgtest-dev

jobs="$(nproc)"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"
mkdir -p build
for preset in asan tsan; do
    start=$SECONDS
    log="build/$preset.log"
    cmake --workflow --preset "$preset" --fresh >"$log" 2>&1 || { tail -n 80 "$log"; exit 1; }
    grep -E 'tests passed' "$log"
    grep -h '^stress:' "build/$preset/Testing/Temporary/LastTest.log" || true
    echo "-- $preset: $((SECONDS - start)) s"
done
