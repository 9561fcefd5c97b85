/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The process-wide instance and its buffers, published for look-ups that skip the map.

#include <stddef.h>

#include <atomic>

#include "HalDebug.h"
#include "buffer_set.h"
#include "cache_line.h"

namespace ril_dovix {

// The process-wide instance and its buffers by buffer value, stored once it is built
// (instance_life.h). debug() finds its buffer here rather than in the map, whose nodes share
// cache lines with the buffers; the struct has a cache line of its own, which after publication
// is only read.
//
// A buffer's pointer is cleared when the instance ends (at exit or unload), so debug() and dump()
// read it again under the buffer's mutex and take null to mean the instance is gone.
struct alignas(kCacheLineBytes) PublishedInstance {
    // Stored with release after buffers; never cleared.
    std::atomic<HalDebug*> instance;
    // Null where the instance holds no buffer for the value, or after its end.
    std::atomic<Ringbuffer*> buffers[kBufferCount];
};
extern PublishedInstance gPublished;

}  // namespace ril_dovix
