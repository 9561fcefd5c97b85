#!/usr/bin/env bash
# The README's test command: builds the default preset and passes the whole suite. CI=true (set
# by .ci/run) turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --workflow --preset default --fresh
