#!/usr/bin/env bash
# Runs the platform's own build tools on Android.bp: bpfmt and bpfix must change nothing, and
# Soong (built from Debian's sources, see .ci/soong/soong.sh) must accept every module and
# generate the vendor build that .ci/soong/check_ninja.py expects. Then plants faults in copies of
# Android.bp and checks that each one fails with Soong's, or the license checker's, message.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/soong/soong.sh
soong_project
python3 .ci/soong/check_ninja.py "$SOONG_NINJA"
bash .ci/soong/plant_faults.sh
