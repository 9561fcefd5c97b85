#!/usr/bin/env python3
"""Checks that Android.bp stays in step with the CMake build.

Usage: check_android_bp.py SOURCE_DIR BUILD_DIR, where BUILD_DIR was configured with a CMake File
API query for codemodel-v2. Fails when the srcs of the libril_dovix module differ from the sources
CMake builds into ril_dovix, when a file that Android.bp names is missing, or when a device test
source uses the host layer. Test sources that could run on a device but are not in a cc_test are
listed as a note.
"""

import ast
import json
import os
import re
import sys

# What only the host layer offers: a test using any of these cannot run on a device.
HOST_ONLY = re.compile(r"\bproperty_set\b|\bhost_log_set_sink\b|\bLogCapture\b|log_capture\.h|"
                       r"platform/host/|\"host/")


def parse_blueprint(text):
    """Returns the modules of a Blueprint file as (type, properties) pairs."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    modules = []
    for match in re.finditer(r"(\w+)\s*(\{)", text):
        if match.start() and text[:match.start()].count("{") != text[:match.start()].count("}"):
            continue  # A nested map, not a module.
        depth, end = 0, match.start(2)
        for end in range(match.start(2), len(text)):
            depth += {"{": 1, "}": -1}.get(text[end], 0)
            if depth == 0:
                break
        body = text[match.start(2):end + 1]
        body = re.sub(r"(\w+)\s*:", r'"\1":', body)
        body = re.sub(r"\btrue\b", "True", re.sub(r"\bfalse\b", "False", body))
        modules.append((match.group(1), ast.literal_eval(body)))
    return modules


def cmake_targets(build_dir):
    """Returns {name: (type, sources relative to the source dir, defines)} from the File API."""
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index = max(f for f in os.listdir(reply) if f.startswith("index-"))
    with open(os.path.join(reply, index)) as f:
        codemodel = next(o for o in json.load(f)["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, codemodel["jsonFile"])) as f:
        configuration = json.load(f)["configurations"][0]
    targets = {}
    for ref in configuration["targets"]:
        with open(os.path.join(reply, ref["jsonFile"])) as f:
            target = json.load(f)
        # Compiled sources only: headers listed on a target are not srcs.
        sources = [s["path"] for s in target.get("sources", [])
                   if "compileGroupIndex" in s and not s.get("isGenerated")]
        defines = [d["define"] for g in target.get("compileGroups", []) for d in g.get("defines", [])]
        targets[target["name"]] = (target["type"], sources, defines)
    return targets


def main(source_dir, build_dir):
    with open(os.path.join(source_dir, "Android.bp")) as f:
        modules = parse_blueprint(f.read())
    targets = cmake_targets(build_dir)
    errors = []

    library = [p for t, p in modules if t == "cc_library_shared" and p.get("name") == "libril_dovix"]
    if len(library) != 1:
        errors.append("Android.bp must have one cc_library_shared named libril_dovix")
    else:
        bp_srcs = sorted(library[0].get("srcs", []))
        cmake_srcs = sorted(targets["ril_dovix"][1])
        for path in sorted(set(cmake_srcs) - set(bp_srcs)):
            errors.append(f"libril_dovix srcs lack {path} (CMake builds it into ril_dovix)")
        for path in sorted(set(bp_srcs) - set(cmake_srcs)):
            errors.append(f"libril_dovix srcs list {path}, which CMake does not build")
        if len(bp_srcs) != len(set(bp_srcs)):
            errors.append("libril_dovix srcs list a file twice")

    device_tests = set()
    for kind, props in modules:
        named = props.get("srcs", []) + ([props["version_script"]] if "version_script" in props else [])
        for path in named:
            if not os.path.isfile(os.path.join(source_dir, path)):
                errors.append(f"{props.get('name')}: {path} does not exist")
            elif kind == "cc_test" and path in props.get("srcs", []):
                device_tests.add(path)
                with open(os.path.join(source_dir, path)) as f:
                    if HOST_ONLY.search(f.read()):
                        errors.append(f"{props.get('name')}: {path} uses the host layer")

    # Test programs of the CMake build whose sources need nothing of the host layer.
    for name, (kind, sources, defines) in sorted(targets.items()):
        if kind != "EXECUTABLE" or not any(s.startswith("tests/") for s in sources):
            continue
        # A path that the build hands in (the demo, the library file, the host's nm) is not on
        # a device.
        portable = not any(d.startswith("RIL_DOVIX_") for d in defines)
        for path in sources:
            with open(os.path.join(source_dir, path)) as f:
                portable = portable and not HOST_ONLY.search(f.read())
        missing = [s for s in sources if s not in device_tests]
        if portable and missing:
            print(f"note: {name} could run on a device; Android.bp's cc_test lacks {missing}")

    for error in errors:
        print(f"error: {error}")
    if errors:
        return 1
    print(f"Android.bp in step: libril_dovix builds the {len(targets['ril_dovix'][1])} sources of "
          f"ril_dovix; device tests: {sorted(device_tests)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
