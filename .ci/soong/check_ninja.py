#!/usr/bin/env python3
"""Checks what Soong generated for the project: every module only for the vendor partition, on
both device ABIs, as C++17 with warnings as errors; the library with hidden visibility, its
version script and --no-undefined, against liblog as LLNDK and libcutils as VNDK; the tests
against GoogleTest; every library that they link a vendor variant.

Usage: check_ninja.py BUILD_NINJA.
"""

import sys

from soong_ninja import PROJECT, SoongNinja, fields

VENDOR_ARCHES = ("android_vendor.30_arm64_armv8-a", "android_vendor.30_arm_armv8-a")


def main(path):
    ninja = SoongNinja(path)
    project = [m for m in ninja.modules if m.directory == PROJECT]
    errors = []
    names = sorted({m.name for m in project})
    if "libril_dovix" not in names:
        errors.append("Soong generated nothing for libril_dovix")
    for name in names:
        variants = sorted(m.variant for m in project if m.name == name)
        suffix = "_shared" if name == "libril_dovix" else ""
        if variants != sorted(a + suffix for a in VENDOR_ARCHES):
            errors.append(f"{name}: variants {variants}, not the vendor ones of arm64 and arm")
        for module in (m for m in project if m.name == name):
            f = fields(ninja, module)
            where = f"{name} ({module.variant})"
            if "-std=c++17" not in f["cppflags"]:
                errors.append(f"{where}: no -std=c++17 in cppflags {f['cppflags']}")
            if "-Werror" not in f["cflags"]:
                errors.append(f"{where}: no -Werror in cflags {f['cflags']}")
            libs = [lib.split("/")[0] for lib in f["libs"]]
            if name == "libril_dovix":
                if "-fvisibility=hidden" not in f["cflags"]:
                    errors.append(f"{where}: no -fvisibility=hidden")
                if f["version_script"] != ["src/libril_dovix.map.txt"]:
                    errors.append(f"{where}: version script {f['version_script']}")
                if "-Wl,--no-undefined" not in f["ldflags"]:
                    errors.append(f"{where}: linked without --no-undefined")
                for lib in ("liblog.llndk", "libcutils"):
                    if lib not in libs:
                        errors.append(f"{where}: does not link {lib}: {libs}")
            else:
                for lib in ("libgtest", "libgtest_main"):
                    if lib not in libs:
                        errors.append(f"{where}: does not link {lib}: {libs}")
            if any(not lib.split("/")[1].startswith("android_vendor.") for lib in f["libs"]):
                errors.append(f"{where}: links a library outside the vendor variant: {f['libs']}")
    for error in errors:
        print(f"error: {error}")
    if errors:
        return 1
    print(f"Soong: {', '.join(names)} generated for {' and '.join(VENDOR_ARCHES)} only, as C++17 "
          f"with -Werror; libril_dovix with -fvisibility=hidden, --no-undefined and "
          f"src/libril_dovix.map.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
