#!/usr/bin/env bash
# Every tracked C++ file must be formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages clang-format
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
echo "format: $(git ls-files '*.h' '*.cpp' | wc -l) files clean"
