/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/heap_use.h"

#include <malloc.h>

#include <memory>

#include "support/sanitizers.h"

#if defined(RIL_DOVIX_TEST_ASAN) || defined(RIL_DOVIX_TEST_TSAN)
#define RIL_DOVIX_TEST_SANITIZER_HEAP 1
#endif

#ifdef RIL_DOVIX_TEST_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace ril_dovix_test {

void UseOneHeap() {
#ifndef RIL_DOVIX_TEST_SANITIZER_HEAP
    mallopt(M_ARENA_MAX, 1);
#endif
}

size_t HeapBytesInUse() {
#ifdef RIL_DOVIX_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    // Small blocks come from the arena, large ones are mapped one by one.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

bool HeapFiguresWork() {
    constexpr size_t kProbe = 1 << 20;
    const size_t before = HeapBytesInUse();
    std::unique_ptr<char[]> block(new char[kProbe]);
    // Keeps the compiler from leaving the allocation out.
    asm volatile("" : : "r"(block.get()) : "memory");
    const size_t during = HeapBytesInUse();
    return during >= before + kProbe;
}

}  // namespace ril_dovix_test
