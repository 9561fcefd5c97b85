/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A second copy of the library in the same process, loaded with dlopen(), as a service that loads
// it at run time would: its thread-local block is then made by the loader on each thread's first
// use, on the heap, rather than beside the thread's stack.

#include <HalDebug.h>

namespace ril_dovix_bench {

struct LibraryCopy {
    using GetInstance = HalDebug& (*)();
    using Debug = void (*)(HalDebug*, const char*, kestro_haldebug_buffer_e);

    void* handle = nullptr;
    HalDebug* instance = nullptr;
    Debug debug = nullptr;
};

// Copies the library file at path, or the linked library's file where path is null, to a
// temporary file and loads the copy with its own symbols bound first (RTLD_DEEPBIND), so that the
// copy keeps its own instance and state. Exits with a message on failure.
LibraryCopy loadLibraryCopy(const char* path);

}  // namespace ril_dovix_bench
