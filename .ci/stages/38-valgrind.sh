#!/usr/bin/env bash
# The default build's test suite with every test program under valgrind memcheck: any memory
# error or definite leak fails its test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/ensure-packages.sh
source .ci/workflow.sh
ensure_packages valgrind ninja-build cmake libgtest-dev

# The valgrind preset runs each test program under memcheck (with --fair-sched=yes, so that
# threads that spin on a lock do not starve the others) and the stress test with a small bound.
run_workflow valgrind
