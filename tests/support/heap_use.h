/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The bytes that the process holds on its heap, for tests of what the library keeps.

#include <stddef.h>

namespace ril_dovix_test {

// Routes every thread's allocations through one heap, so that HeapBytesInUse() sees them all.
// Call before the process starts threads.
void UseOneHeap();

// The bytes allocated and not yet released: the allocator's own count, or the sanitizer's under a
// sanitizer.
size_t HeapBytesInUse();

// Whether HeapBytesInUse() follows allocations here (it does not under valgrind, whose allocator
// the count does not see). Checked by allocating and releasing a block.
bool HeapFiguresWork();

}  // namespace ril_dovix_test
