/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "library_copy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace ril_dovix_bench {
namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
    fprintf(stderr, "library copy: %s: %s\n", what, detail);
    exit(2);
}

// Copies through a 64 KiB chunk until read() returns 0, and leaves the descriptor to open for the
// caller to close.
void copyFile(const char* from, int to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("cannot open", from);
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(in, chunk, sizeof(chunk));
        if (got < 0) fail("cannot read", from);
        if (got == 0) break;
        // write() may take fewer bytes than asked: if it takes 4096 of 65536, the next pass starts
        // at chunk + 4096 with 61440 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, chunk + done, static_cast<size_t>(got - done));
            if (put <= 0) fail("cannot write the copy of", from);
            done += put;
        }
    }
    close(in);
}

}  // namespace

LibraryCopy loadLibraryCopy(const char* from) {
    Dl_info info;
    if (from == nullptr) {
        if (dladdr(reinterpret_cast<void*>(&HalDebug::getInstance), &info) == 0 ||
            info.dli_fname == nullptr) {
            fail("cannot find", "the linked library");
        }
        from = info.dli_fname;
    }
    char path[] = "/tmp/ril_dovix_copy_XXXXXX.so";
    // The 3 is the length of ".so", which mkstemps() keeps while it fills in the X's, so path must
    // be a writable array.
    const int fd = mkstemps(path, 3);
    if (fd < 0) fail("cannot create", path);
    copyFile(from, fd);
    close(fd);
    // The load needs a file of its own: dlopen() on the library already loaded would only return
    // that one again.
    void* const handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    // The mapping outlives the name, and unlinking before the check leaves no file behind when the
    // load fails.
    unlink(path);
    if (handle == nullptr) fail("cannot load", dlerror());

    const auto getInstance = reinterpret_cast<LibraryCopy::GetInstance>(
            dlsym(handle, "_ZN8HalDebug11getInstanceEv"));
    LibraryCopy copy;
    copy.handle = handle;
    // The mangled name encodes the parameter types, so changing debug()'s signature breaks this
    // lookup. The member is then called as a plain function with the instance as first argument.
    copy.debug = reinterpret_cast<LibraryCopy::Debug>(
            dlsym(handle, "_ZN8HalDebug5debugEPKc24kestro_haldebug_buffer_e"));
    if (getInstance == nullptr || copy.debug == nullptr) fail("cannot find symbols", path);
    copy.instance = &getInstance();
    if (copy.instance == &HalDebug::getInstance()) fail("the copy shares the instance", path);
    return copy;
}

}  // namespace ril_dovix_bench
