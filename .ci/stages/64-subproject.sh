#!/usr/bin/env bash
# Builds tests/subproject, a parent project that takes in the library by add_subdirectory and by
# FetchContent, with GoogleTest hidden and CI=true in its environment: the library must build no
# tests, demo or -Werror of its own there, leave the build type alone, and its package must install
# whole from such a parent. Then the parent's own test must be the only one its ctest runs. Last,
# the library's tests turned on in the parent must not clash with the parent's target names.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CI=true

fail() { echo "subproject: $*"; exit 1; }

cache() {  # cache BUILD NAME: the value of a cache entry of a configured build.
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

parent() {  # parent NAME ARGS...: configures, builds and tests the parent, one ctest test only.
    local build="$work/$1"
    shift
    cmake -S tests/subproject -B "$build" -G Ninja -DRIL_DOVIX_SOURCE="$PWD" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON --no-warn-unused-cli "$@" >/dev/null
    [ "$(cache "$build" RIL_DOVIX_WERROR)" = OFF ] || fail "-Werror is on in a parent"
    [ "$(cache "$build" RIL_DOVIX_BUILD_TESTS)" = OFF ] || fail "tests are on in a parent"
    [ "$(cache "$build" RIL_DOVIX_BUILD_EXAMPLES)" = OFF ] || fail "the demo is on in a parent"
    cmake --build "$build" >/dev/null
    local count
    count=$(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: //p')
    [ "$count" = 1 ] || fail "the parent's ctest has $count tests instead of its one"
    ctest --test-dir "$build" --output-on-failure
}

echo "== subproject: add_subdirectory, no build type"
parent add-subdirectory
[ -z "$(cache "$work/add-subdirectory" CMAKE_BUILD_TYPE)" ] || fail "the build type was set"
cmake --install "$work/add-subdirectory" --prefix "$work/prefix" >/dev/null
cmake -S tests/package/consumer -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
env -u LD_LIBRARY_PATH "$work/consumer/consumer" >/dev/null || fail "the installed package failed"
echo "subproject: the package installed from the parent serves a client"

echo "== subproject: FetchContent from the checkout, no installed package to find"
parent fetch-content -DRIL_DOVIX_VIA=FetchContent -DCMAKE_BUILD_TYPE=Release

echo "== subproject: the library's tests turned on beside the parent's targets"
cmake -S tests/subproject -B "$work/with-tests" -G Ninja -DRIL_DOVIX_SOURCE="$PWD" \
    -DRIL_DOVIX_BUILD_TESTS=ON >/dev/null || fail "the library's test targets clash"
echo "subproject: 3 passed, 0 failed"
