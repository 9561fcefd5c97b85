#!/usr/bin/env bash
# Builds and runs the whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer, then
# under ThreadSanitizer (the asan and tsan presets, both with clang).
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
# The sanitizer runtimes.
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

for preset in asan tsan; do
    echo "== sanitizer: $preset"
    SECONDS=0
    cmake --workflow --preset "$preset" --fresh
    echo "== sanitizer: $preset took ${SECONDS}s"
done
