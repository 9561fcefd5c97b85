#!/usr/bin/env bash
# Installs the library into a temporary prefix, with a multiarch libdir as Debian's /usr has, and
# moves the prefix elsewhere before any client sees it: the package must not remember where it was
# installed. Checks the layout (the header in include/ril_dovix/, nothing at the root of
# include/), then builds and runs a small client against the moved prefix twice: through the CMake
# package (find_package) and through pkg-config (ril_dovix and ril_dovix_host).
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages pkg-config

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
consumer=tests/package/consumer

fail() { echo "package: $*"; exit 1; }

cmake --preset release -B "$work/build" -DRIL_DOVIX_BUILD_TESTS=OFF -DRIL_DOVIX_BUILD_EXAMPLES=OFF \
    -DCMAKE_INSTALL_LIBDIR="lib/$(gcc -print-multiarch)" >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix="$work/moved"
echo "installed:"; (cd "$prefix" && find . -type f -o -type l | sort | sed 's/^/  /')

[ -f "$prefix/include/ril_dovix/HalDebug.h" ] || fail "no include/ril_dovix/HalDebug.h"
[ -z "$(find "$prefix/include" -maxdepth 1 -type f)" ] || fail "files at the root of include/"
if grep -rl "$work/installed" "$prefix" >/dev/null; then
    fail "files name the prefix they were installed to: $(grep -rl "$work/installed" "$prefix")"
fi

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

# pkg-config with a plain compiler command line, the host layer through its own .pc.
pc_file=$(find "$prefix" -name ril_dovix.pc)
[ -n "$pc_file" ] || fail "no ril_dovix.pc"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc_file")
libdir=$(pkg-config --print-errors --variable=libdir ril_dovix) || fail "pkg-config: no ril_dovix"
[ "$(realpath "$libdir")" = "$(realpath "$PKG_CONFIG_PATH/..")" ] || fail "libdir is $libdir"
# Read first, so that a failed pkg-config fails here rather than leaving the flags out.
cflags=$(pkg-config --print-errors --cflags ril_dovix ril_dovix_host) || fail "no cflags"
libs=$(pkg-config --print-errors --libs ril_dovix ril_dovix_host) || fail "no libs"
# shellcheck disable=SC2086  # Each is a list of flags.
c++ -std=c++17 -Wall -Wextra -Werror $cflags "$consumer/main.cpp" -o "$work/consumer-pc" $libs \
    -Wl,-rpath,"$libdir"
check "pkg-config" "$work/consumer-pc"
