/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The buffer values that the library keeps a buffer for, named once.

#include <stddef.h>
#include <stdint.h>

#include "HalDebug.h"

namespace ril_dovix {

// Every buffer value, in the order dump() writes them.
constexpr kestro_haldebug_buffer_e kBuffers[] = {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY};
constexpr size_t kBufferCount = sizeof(kBuffers) / sizeof(kBuffers[0]);

// Each value indexes the per-buffer arrays, so the values are 0 up to the count.
constexpr bool buffersIndexArrays() {
    for (size_t index = 0; index < kBufferCount; ++index) {
        if (kBuffers[index] != static_cast<int32_t>(index)) return false;
    }
    return true;
}
static_assert(buffersIndexArrays(), "the buffer values are 0 to kBufferCount - 1 in order");

// Whether value selects a buffer of the table.
constexpr bool isBufferValue(kestro_haldebug_buffer_e value) {
    return static_cast<uint32_t>(value) < kBufferCount;
}

// The public tables hold one element per buffer.
static_assert(sizeof(haldebug_buf_size_array) / sizeof(haldebug_buf_size_array[0]) == kBufferCount,
              "one limit per buffer");
static_assert(sizeof(haldebug_buf_name_array) / sizeof(haldebug_buf_name_array[0]) == kBufferCount,
              "one name per buffer");

}  // namespace ril_dovix
