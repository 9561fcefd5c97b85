#!/usr/bin/env bash
# The whole test suite built by clang with libc++ under its thread-safety analysis
# (-Wthread-safety -Werror): any lock contract that the code breaks fails the build; then one
# planted breach of each contract must be caught. It is also
# the host build closest to the device's C++ library.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/ensure-packages.sh
source .ci/workflow.sh
# GoogleTest is built from Debian's sources (googletest), since the installed one is libstdc++'s.
ensure_packages clang libc++-14-dev libc++abi-14-dev googletest ninja-build cmake

run_workflow tsa

# Each lock contract, broken on purpose in a copy of its source, must be caught by the analysis.
python3 .ci/thread_safety/plants.py
