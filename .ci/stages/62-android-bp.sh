#!/usr/bin/env bash
# Android.bp cannot be built here (no platform tree): check that it lists exactly the library
# sources CMake builds, asking CMake itself through its File API on a configured build.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/android-bp-check
rm -rf "$build"
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
cmake --preset default -B "$build" >/dev/null
python3 .ci/check_android_bp.py . "$build"
