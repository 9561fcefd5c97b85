#!/usr/bin/env bash
# The core reader (tools/ril_dovix_core.py behind `ril_dovix_report.py core`) and the debugger
# command (tools/ril_dovix_debugger.py): tests/tools/test_core.py on the program
# tests/programs/core_subject.cpp built three ways (the default build; g++ with ld.bfd and
# --gc-sections; clang with libc++, lld and --gc-sections), with gdb's gcore, kernel cores and
# gdb and lldb on live processes. The library's note is also checked in stripped copies of those
# builds and in the library built for aarch64 and armhf. Then tests/tools/core_mutation.py reads
# RIL_DOVIX_CORE_MUTATIONS (300) mutated cores of the default and the libc++ build.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages gdb lldb python3-lldb-14 binutils clang lld libc++-14-dev libc++abi-14-dev \
    googletest g++-aarch64-linux-gnu g++-arm-linux-gnueabihf ninja-build cmake

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)"
gc_flags="-ffunction-sections -fdata-sections"

# build DIR TARGET CMAKE-ARGUMENTS...: configures build/core-DIR and builds TARGET, quietly.
build() {
    local dir="build/core-$1" target="$2"
    shift 2
    { cmake -S . -B "$dir" -G Ninja -DRIL_DOVIX_BUILD_EXAMPLES=OFF "$@" &&
        cmake --build "$dir" --target "$target"; } >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log"; exit 1; }
}

cmake --preset default >"$work/build.log" 2>&1 &&
    cmake --build build/default --target ril_dovix_core_subject >>"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; exit 1; }
build bfd ril_dovix_core_subject -DCMAKE_CXX_FLAGS="$gc_flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=bfd -Wl,--gc-sections"
build libcxx ril_dovix_core_subject -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-stdlib=libc++ $gc_flags" -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld -Wl,--gc-sections" \
    -DRIL_DOVIX_GTEST_FROM_SOURCE=/usr/src/googletest
for arch in aarch64 armhf; do
    toolchain=aarch64-linux-gnu
    [ "$arch" = armhf ] && toolchain=arm-linux-gnueabihf
    build "$arch" ril_dovix -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" \
        -DRIL_DOVIX_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$gc_flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="-Wl,--gc-sections"
done

libraries=()
for dir in build/default build/core-bfd build/core-libcxx build/core-aarch64 build/core-armhf; do
    name="${dir##*/}"
    cp "$dir/libril_dovix.so.1" "$work/$name.so"
    strip="strip"
    case "$name" in
        core-aarch64) strip=aarch64-linux-gnu-strip ;;
        core-armhf) strip=arm-linux-gnueabihf-strip ;;
    esac
    "$strip" --strip-all "$work/$name.so"
    libraries+=("$work/$name.so")
done
export RIL_DOVIX_NOTE_LIBRARIES="$(IFS=:; echo "${libraries[*]}")"

cd tests/tools
for build in default core-bfd; do
    echo "== core reader: $build, and the libc++ build"
    RIL_DOVIX_CORE_SUBJECT="$PWD/../../build/$build/tests/core_subject" \
        RIL_DOVIX_CORE_SUBJECT_LIBCXX="$PWD/../../build/core-libcxx/tests/core_subject" \
        PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -v test_core 2>&1 |
        tee "$work/tests.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
    if grep -E "skipped '(needs|gdb|lldb)" "$work/tests.log"; then
        echo "core reader: a test was skipped"
        exit 1
    fi
done
echo "== core mutation run"
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 core_mutation.py \
    --subject "$PWD/../../build/default/tests/core_subject" \
    --subject "$PWD/../../build/core-libcxx/tests/core_subject" \
    --runs "${RIL_DOVIX_CORE_MUTATIONS:-300}"
echo "core reader: tests passed"
