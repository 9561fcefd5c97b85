#!/usr/bin/env bash
# The test of the Soong stage: plants one change at a time in a copy of Android.bp and runs the
# stage's checks on it (run_soong in soong.sh, then check_ninja.py on what Soong generated). A
# fault must fail with the message given here; a valid change ("accepted") must pass. Each change
# must find the text it replaces (\n stands for a newline on both sides).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/soong/soong.sh
soong_tools

# what | text in Android.bp | replaced by | expected message (an extended regex), or "accepted"
changes=(
    'misspelt property|    srcs: [|    srcz: [|Android.bp:[0-9]+:[0-9]+: unrecognized property "srcz"'
    'missing source|"src/haldebug/debug.cpp"|"src/haldebug/debugg.cpp"|module source path "src/haldebug/debugg.cpp" does not exist'
    'missing version script|"src/libril_dovix.map.txt"|"src/libril_dovix.map"|module source path "src/libril_dovix.map" does not exist'
    'missing include directory|export_include_dirs: ["include"]|export_include_dirs: ["includes"]|module source path "includes" does not exist'
    'undefined library|        "liblog",|        "liblogg",|Android.bp:[0-9:]+ "libril_dovix" depends on undefined module "liblogg"'
    'system-only library|        "libcutils",|        "libsystem_only",|dependency "libsystem_only" of "libril_dovix" missing variant'
    'vendor with vendor_available|    vendor: true,|    vendor: true,\n    vendor_available: true,|vendor_available: doesn.t make sense at the same time as .vendor: true.'
    '-I in cflags|    cflags: ["-fvisibility=hidden"],|    cflags: [\n        "-fvisibility=hidden",\n        "-Iinclude",\n    ],|cflags: Bad flag `-Iinclude`, use local_include_dirs'
    'list for a string|cpp_std: "c++17"|cpp_std: ["c++17"]|Android.bp:[0-9:]+ can.t assign list value to string property "cpp_std"'
    'duplicate module|name: "libril_dovix_line_format_test"|name: "libril_dovix_test"|Android.bp:[0-9:]+ module "libril_dovix_test" already defined'
    'missing license text|license_text: ["LICENSE"]|license_text: ["LICENCE"]|Android.bp:[0-9:]+ license_text: file "LICENCE" does not exist'
    'undefined license|default_applicable_licenses: ["libril_dovix_license"]|default_applicable_licenses: ["libril_dovix_licence"]|no license module named "libril_dovix_licence"'
    'misspelt license property|license_kinds:|license_kind:|license: unknown property "license_kind"'
    'visibility label|visibility: [":__subpackages__"]|visibility: [":subpackages"]|":subpackages" is not a visibility label'
    'C++14|cpp_std: "c++17"|cpp_std: "c++14"|no -std=c\+\+17 in cppflags'
    'not on the vendor partition|    vendor: true,|    vendor: false,|libril_dovix: variants .*not the vendor ones'
    'no version script|\n    // The exported interface; every other symbol stays local.\n    version_script: "src/libril_dovix.map.txt",||libril_dovix .*: version script \[\]'
    'misformatted|    vendor: true,|  vendor: true,|bpfmt or bpfix would change it'
    'licenses of a module|    defaults: ["libril_dovix_defaults"],\n    srcs: [|    defaults: ["libril_dovix_defaults"],\n    licenses: ["libril_dovix_license"],\n    srcs: [|accepted'
    'undefined license of a module|    defaults: ["libril_dovix_defaults"],\n    srcs: [|    defaults: ["libril_dovix_defaults"],\n    licenses: ["libril_dovix_licence"],\n    srcs: [|licenses: no license module named "libril_dovix_licence"'
    'package visibility label|package {|package {\n    default_visibility: ["//vendor/radio:__subpackages__"],|accepted'
)

work=build/soong/faults
mkdir -p "$work"
failed=0
for change in "${changes[@]}"; do
    IFS='|' read -r what old new expected <<<"$change"
    bp="$work/Android.bp"
    python3 - Android.bp "$bp" "$old" "$new" <<'PY' || { failed=1; continue; }
import sys
source, target, old, new = sys.argv[1:5]
text = open(source).read()
old, new = old.replace("\\n", "\n"), new.replace("\\n", "\n")
if old not in text:
    sys.exit(f"faults: Android.bp has no {old!r}")
open(target, "w").write(text.replace(old, new, 1))
PY
    status=0
    output=$(run_soong "$bp" "$work/run" &&
        python3 .ci/soong/check_ninja.py "$work/run/out/build.ninja") || status=$?
    if [ "$expected" = accepted ]; then
        if [ "$status" -eq 0 ]; then echo "accepted: $what"; else
            echo "FAIL: $what: rejected:"; echo "$output"; failed=1; fi
    elif [ "$status" -eq 0 ]; then
        echo "FAIL: $what: accepted"; failed=1
    elif grep -qE -- "$expected" <<<"$output"; then
        echo "rejected: $what: $(grep -m1 -E -- "$expected" <<<"$output")"
    else
        echo "FAIL: $what: rejected without the expected message:"; echo "$output"; failed=1
    fi
done
exit "$failed"
