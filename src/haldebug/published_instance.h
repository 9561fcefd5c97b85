/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <stddef.h>

#include <atomic>

#include "HalDebug.h"
#include "buffer_set.h"

namespace ril_dovix {

constexpr size_t kCacheLineBytes = 64;

// The process-wide instance and its buffers by buffer value, published by getInstance() once the
// instance is built; on a cache line of its own that is only read after that. debug() finds its
// buffer here without walking the map, whose nodes share cache lines with the buffers.
//
// The instance lives in storage that is never destroyed, so that threads still recording or
// dumping while the process exits find valid mutexes. Its end, at exit or unload, clears each
// buffer's pointer under that buffer's mutex before it releases the buffer: debug() and dump()
// read the pointer again under the mutex, and a null one means the instance has ended.
struct alignas(kCacheLineBytes) PublishedInstance {
    // Stored with release after buffers; never cleared.
    std::atomic<HalDebug*> instance;
    // Null where the instance holds no buffer for the value, or after its end.
    std::atomic<Ringbuffer*> buffers[kBufferCount];
};
extern PublishedInstance gPublished;

}  // namespace ril_dovix
