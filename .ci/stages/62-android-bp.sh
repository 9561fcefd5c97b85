#!/usr/bin/env bash
# Checks that Android.bp lists exactly the library sources CMake builds: the modules as Soong read
# them (from the ninja file it generated, see .ci/soong/soong.sh), the sources CMake builds as CMake
# itself gives them through its File API on a configured build.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/soong/soong.sh
soong_project

build=build/android-bp-check
rm -rf "$build"
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
cmake --preset default -B "$build" >/dev/null
python3 .ci/check_android_bp.py . "$build" "$SOONG_NINJA"
