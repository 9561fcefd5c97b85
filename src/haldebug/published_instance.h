/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <stddef.h>

#include <atomic>

#include "HalDebug.h"

namespace ril_dovix {

constexpr size_t kCacheLineBytes = 64;

// The process-wide instance and its buffers by buffer value, published by getInstance() once the
// instance is built. Later calls of getInstance() return it after one load, and debug() on it
// finds its buffer here rather than in the map: the map's nodes hold the buffers, so a look-up
// for one buffer reads cache lines that threads recording into the other buffer keep writing.
// The set of buffers never changes after construction, so this holds exactly what a look-up in
// the map gives. Constant-initialised, on a cache line of its own that is only read once set.
struct alignas(kCacheLineBytes) PublishedInstance {
    // Stored with release after buffers, cleared when the instance is destroyed.
    std::atomic<HalDebug*> instance;
    // Null where the instance holds no buffer for the value.
    Ringbuffer* buffers[2];
};
extern PublishedInstance gPublished;

}  // namespace ril_dovix
