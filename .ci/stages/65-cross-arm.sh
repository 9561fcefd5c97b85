#!/usr/bin/env bash
# Builds and runs the whole test suite for 64-bit ARM (aarch64) and 32-bit ARM (armhf) with
# Debian's cross compilers, under qemu-user, with GoogleTest built from Debian's sources.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
# Tests mostly wait on qemu's translation: run more of them than there are cores.
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$((jobs * 2))}"
for preset in aarch64 armhf; do
    echo "== cross: $preset"
    SECONDS=0
    cmake --workflow --preset "$preset" --fresh
    echo "== cross: $preset took ${SECONDS}s"
done
