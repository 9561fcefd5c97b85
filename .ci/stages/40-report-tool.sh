#!/usr/bin/env bash
# The report tool (tools/ril_dovix_report.py): its tests under Debian's python3, which is where
# python3-matplotlib installs, so that the --plot cases run rather than skip, with Debian's liblog,
# whose formatter writes the radio log lines of the layout cases, and the library, whose records
# the round trip reads back (with the mutation run: test_report_runs.py); then the --plot
# command of docs/report-tool.md on a dump that the demo writes, and the memory benchmark on
# small inputs, so that it keeps running (its figures here mean nothing: see docs/report-tool.md).
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages python3-matplotlib android-liblog ninja-build cmake time

python=/usr/bin/python3
build=build/default
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --preset default >"$work/build.log" 2>&1 &&
    cmake --build "$build" --target ril_dovix_demo ril_dovix >>"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; exit 1; }
demo="$PWD/$build/examples/ril_dovix_demo"

(cd tests/tools && RIL_DOVIX_DEMO="$demo" RIL_DOVIX_LIB="$PWD/../../$build/libril_dovix.so" \
    PYTHONDONTWRITEBYTECODE=1 "$python" -m unittest -v test_report test_report_inputs \
    test_report_runs) 2>&1 | tee "$work/tests.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
for test in test_plot_writes_png_and_svg test_lines_that_the_platforms_formatter_writes \
    test_round_trip_through_the_library; do
    if ! grep -q "^$test .* ok\$" "$work/tests.log"; then
        echo "report tool: $test did not run"
        exit 1
    fi
done

"$demo" --threads 4 --count 5000 --out "$work/dump.txt"
"$python" tools/ril_dovix_report.py summary "$work/dump.txt" --horizon 10m \
    --plot "$work/rates.png"
[ "$(head -c 4 "$work/rates.png" | od -An -c | tr -d ' ')" = '211PNG' ] ||
    { echo "report tool: --plot wrote no PNG"; exit 1; }
PYTHON="$python" LONG_LINE_MIB=80 bash bench/report_memory.sh 8 2
echo "report tool: tests, --plot and the benchmark passed"
