#!/usr/bin/env python3
"""Checks that Android.bp stays in step with the CMake build.

Usage: check_android_bp.py SOURCE_DIR BUILD_DIR BUILD_NINJA, where BUILD_DIR was configured with a
CMake File API query for codemodel-v2 and BUILD_NINJA is what Soong generated from Android.bp (see
.ci/soong/soong.sh), so that the modules are read as Soong reads them. Fails when the sources of
libril_dovix differ from the sources CMake builds into ril_dovix, or when a device test source uses
the host layer. Test sources that could run on a device but are not in a cc_test are listed as a
note.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "soong"))
from soong_ninja import SoongNinja, fields  # noqa: E402

# What only the host layer offers: a test using any of these cannot run on a device.
HOST_ONLY = re.compile(r"\bproperty_set\b|\bhost_log_set_sink\b|\bLogCapture\b|log_capture\.h|"
                       r"platform/host/|\"host/")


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


def main(source_dir, build_dir, build_ninja):
    ninja = SoongNinja(build_ninja)
    modules = {name: fields(ninja, m) | {"type": m.type}
               for name, m in ninja.project_modules().items()}
    targets = cmake_targets(build_dir)
    errors = []

    library = modules.get("libril_dovix")
    if library is None or library["type"] != "cc_library_shared":
        errors.append("Android.bp must have one cc_library_shared named libril_dovix")
    else:
        bp_srcs = sorted(library["srcs"])
        cmake_srcs = sorted(targets["ril_dovix"][1])
        for path in sorted(set(cmake_srcs) - set(bp_srcs)):
            errors.append(f"libril_dovix srcs lack {path} (CMake builds it into ril_dovix)")
        for path in sorted(set(bp_srcs) - set(cmake_srcs)):
            errors.append(f"libril_dovix srcs list {path}, which CMake does not build")
        if len(bp_srcs) != len(set(bp_srcs)):
            errors.append("libril_dovix srcs list a file twice")

    device_tests = set()
    for name, module in sorted(modules.items()):
        if module["type"] != "cc_test":
            continue
        for path in module["srcs"]:
            device_tests.add(path)
            with open(os.path.join(source_dir, path)) as f:
                if HOST_ONLY.search(f.read()):
                    errors.append(f"{name}: {path} uses the host layer")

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
    sys.exit(main(*sys.argv[1:4]))
