#!/usr/bin/env bash
# Installs the library into a temporary prefix, then builds and runs a small client against that
# prefix twice: through the CMake package (find_package) and through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages pkg-config

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
consumer=tests/package/consumer

cmake --preset release -B "$work/build" -DRIL_DOVIX_BUILD_TESTS=OFF -DRIL_DOVIX_BUILD_EXAMPLES=OFF \
    >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" --prefix "$prefix" >/dev/null
echo "installed:"; (cd "$prefix" && find . -type f -o -type l | sort | sed 's/^/  /')

check() {  # check NAME EXECUTABLE: runs the client and checks its dump on standard output.
    local out
    out=$(env -u LD_LIBRARY_PATH "$2")
    grep -qE '^[0-9-]{10} [0-9:.]{12} \[[0-9]+\] consumer general message$' <<<"$out"
    grep -qx '========== Haldebug End Dump Priority Buffer ==========' <<<"$out"
    echo "package: $1 client passed"
}

# CMake package: the prefix is the only place to find it.
cmake -S "$consumer" -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-cmake"
check "find_package" "$work/consumer-cmake/consumer"

# pkg-config with a plain compiler command line; the host layer's headers and library by hand.
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name ril_dovix.pc)")"
libdir=$(pkg-config --variable=libdir ril_dovix)
includedir=$(pkg-config --variable=includedir ril_dovix)
c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags ril_dovix) -I"$includedir/ril_dovix" \
    "$consumer/main.cpp" -o "$work/consumer-pc" $(pkg-config --libs ril_dovix) -lril_dovix_host \
    -Wl,-rpath,"$libdir"
check "pkg-config" "$work/consumer-pc"
