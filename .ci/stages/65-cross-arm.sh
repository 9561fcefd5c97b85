#!/usr/bin/env bash
# Builds and runs the whole test suite for 64-bit ARM (aarch64) and 32-bit ARM (armhf) with
# Debian's cross compilers, under qemu-user, with GoogleTest built from Debian's sources.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need+=(g++-aarch64-linux-gnu)
command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1 || need+=(g++-arm-linux-gnueabihf)
{ command -v qemu-aarch64 && command -v qemu-arm; } >/dev/null 2>&1 || need+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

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
