#!/usr/bin/env bash
# Builds the benchmarks, the peers included, and runs each of them once with a minimal time, so
# that they keep compiling and running. Figures from here mean nothing: see docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages libbenchmark-dev libspdlog-dev valgrind

cmake --workflow --preset bench --fresh

bench=build/bench/bench
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$bench/ril_dovix_bench" --benchmark_min_time=0.01 | tee "$out"
grep -q '^BM_Peer_RingSink' "$out" || { echo "the peer benchmarks did not run"; exit 1; }
if grep -q 'ERROR OCCURRED' "$out"; then echo "a benchmark failed"; exit 1; fi

"$bench/ril_dovix_memory_use"
# The paired benchmark, one short process: it must run every case and print its table.
PAIRED_NO_BUILD=1 OUT_DIR=build/paired-smoke bash bench/paired.sh 1 1 20000 | tee "$out"
grep -q 'one thread on each buffer' "$out" || { echo "the paired benchmark printed no table"; exit 1; }
bash bench/count_instructions.sh "$bench/ril_dovix_count_instructions" 1000
