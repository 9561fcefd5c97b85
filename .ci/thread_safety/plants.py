#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Plants one breach of each lock contract in a copy of a source and checks that clang's
thread-safety analysis rejects it, naming the contract; the sources as they stand must pass.

Usage: .ci/thread_safety/plants.py   (from the repository root; needs clang++ and libc++)
"""

import subprocess
import sys

FLAGS = ["clang++", "-std=c++17", "-stdlib=libc++", "-D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS",
         "-Wthread-safety", "-Werror", "-fsyntax-only", "-Iinclude", "-iquote", "src/haldebug",
         "-x", "c++", "-"]

# (what, file, text to replace, replacement, what the analysis must say)
PLANTS = [
    ("two buffer mutexes at once", "src/haldebug/debug.cpp",
     "    const ril_dovix::BufferLock lock(found);\n",
     "    const ril_dovix::BufferLock lock(found);\n    const ril_dovix::BufferLock again(found);\n",
     "'gAnyBuffer' that is already held"),
    ("the live buffer read without its mutex", "src/haldebug/dump.cpp",
     "        const ril_dovix::BufferLock lock(found);\n", "",
     "calling function 'liveBuffer' requires holding"),
    ("the spare handed back without the buffer's mutex", "src/haldebug/debug.cpp",
     "    line.finish(found);\n",
     "    line.finish(ril_dovix::findBuffer(this, buffers, bufferLocks, HALDEBUG_BUF_PRIORITY));\n",
     "calling function 'finish' requires holding"),
    ("the registry's records taken without its lock", "src/haldebug/thread_registry.cpp",
     "        std::lock_guard<std::mutex> guard(lock_);\n        // Without the fork handler",
     "        // Without the fork handler",
     "requires holding mutex 'lock_'"),
    ("the registry's state read without its lock", "src/haldebug/thread_registry.cpp",
     "void startThreadRegistry() {\n    (void)ThreadRegistry::get();",
     "void startThreadRegistry() {\n    (void)ThreadRegistry::get().releasedForPlant();",
     "requires holding mutex"),
]

# Lets the last plant reach a guarded member from outside the class.
ACCESSOR = ("    static bool threadExists(pid_t process, pid_t tid) {",
            "  public:\n    bool releasedForPlant() const { return released_; }\n\n"
            "  private:\n    static bool threadExists(pid_t process, pid_t tid) {")


def analyse(source):
    result = subprocess.run(FLAGS, input=source, capture_output=True, text=True)
    return result.returncode, result.stderr


def main():
    failed = 0
    for path in sorted({plant[1] for plant in PLANTS}):
        status, errors = analyse(open(path).read())
        if status != 0:
            print(f"{path}: the analysis rejects the source as it stands:\n{errors}")
            failed += 1
    for what, path, old, new, expected in PLANTS:
        source = open(path).read()
        if old not in source:
            print(f"plant '{what}': {path} no longer holds the text it replaces")
            failed += 1
            continue
        source = source.replace(old, new, 1)
        if "releasedForPlant" in new:
            if ACCESSOR[0] not in source:
                print(f"plant '{what}': {path} no longer holds the text the accessor goes before")
                failed += 1
                continue
            source = source.replace(ACCESSOR[0], ACCESSOR[1], 1)
        status, errors = analyse(source)
        if status != 0 and expected in errors:
            print(f"caught: {what}")
        else:
            print(f"NOT caught: {what} (exit {status})\n{errors}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
