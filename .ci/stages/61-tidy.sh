#!/usr/bin/env bash
# clang-tidy over the library sources (src/) with .clang-tidy's checks, every finding an error.
# The compile commands come from the tidy preset, a clang configuration whose flags clang-tidy
# understands.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages clang clang-tidy
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

build=build/tidy  # The tidy preset's binary directory.
cmake --preset tidy --fresh >/dev/null
git ls-files -z 'src/*.cpp' | xargs -0 -n 2 -P "$(nproc)" "$tidy" -p "$build" --quiet 2>&1 |
    { grep -vE '^[0-9]+ warnings? generated\.$' || true; }
# xargs fails when any run found something; pipefail carries that out.
echo "tidy: $(git ls-files 'src/*.cpp' | wc -l) sources clean"
