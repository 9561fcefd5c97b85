/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The crash window: lines in, one block published, whole at every instant.

#include "crash_window.h"

#include <assert.h>
#include <string.h>

#include <atomic>

namespace ril_dovix {

void CrashWindow::start(size_t capacity) {
    assert(capacity >= 2 && capacity <= kMaxBytes);
    capacity_ = capacity;
}

void CrashWindow::dropOldest() {
    first_ = (first_ + 1) % kMaxLines;
    --count_;
}

void CrashWindow::append(const char* line, size_t length, PublishWindow publish, void* detail) {
    const bool cut = length > capacity_ - 1;
    if (cut) length = capacity_ - 1;
    // A cut line never stays behind a newer one, which it would seem to run into.
    size_t start = start_;
    if (newestCut_) {
        start = head_;
        count_ = 0;
    }
    while (count_ > 0 && (sizeOf(start, head_ + length, cut) > capacity_ || count_ == kMaxLines)) {
        start += lengths_[first_];
        dropOldest();
    }
    // The new line, and the zeros that a half-made publication may reach past it, must fit.
    if (head_ + capacity_ + 1 > 3 * capacity_) {
        moveToFront(start, line, length, cut, publish, detail);
        return;
    }

    // Beyond the published end: no block covers these bytes yet. The zero after them is there;
    // a cut line is followed by its next byte instead, so that a block reaching past it never
    // reads as whole.
    memcpy(bytes_ + head_, line, length + (cut ? 1 : 0));
    const size_t oldSize = size_;
    const size_t newSize = sizeOf(start, head_ + length, cut);
    // The bytes are in place before any store that publishes them (the call is opaque too).
    std::atomic_signal_fence(std::memory_order_release);
    // A stop between the two stores of a publication leaves either the new pointer with the old
    // size, which covers kept lines, part or all of the new line and zeros, or the old pointer
    // with the new size, which is whole only if the old block was whole and does not shrink.
    // Otherwise the pointer moves first, with the size kept, then the size follows alone.
    if (start != start_ && (newSize < oldSize || newestCut_)) {
        publish(detail, bytes_ + start, oldSize);
    }
    publish(detail, bytes_ + start, newSize);

    lengths_[(first_ + count_) % kMaxLines] = static_cast<uint16_t>(length);
    ++count_;
    start_ = start;
    head_ += length;
    size_ = newSize;
    newestCut_ = cut;
}

void CrashWindow::moveToFront(size_t start, const char* line, size_t length, bool cut,
                              PublishWindow publish, void* detail) {
    // head_ is at least two windows in and the old block is shorter than one, so it starts past
    // the first window: the front can be written while the old block stays published.
    const size_t kept = head_ - start;
    const size_t head = kept + length;
    assert(head + (cut ? 1 : 0) <= capacity_ && start_ > capacity_);
    memcpy(bytes_, bytes_ + start, kept);
    memcpy(bytes_ + kept, line, length + (cut ? 1 : 0));
    // Earlier rounds' bytes, up to the old block.
    memset(bytes_ + head + (cut ? 1 : 0), 0, start_ - head - (cut ? 1 : 0));
    std::atomic_signal_fence(std::memory_order_release);
    // The pointer first, with the old size, which the front covers (lines, then zeros); then the
    // size alone.
    publish(detail, bytes_, size_);
    const size_t newSize = sizeOf(0, head, cut);
    publish(detail, bytes_, newSize);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // No publication covers the old block any more, nor the byte after a cut newest line.
    memset(bytes_ + start_, 0, head_ - start_ + (newestCut_ ? 1 : 0));

    lengths_[(first_ + count_) % kMaxLines] = static_cast<uint16_t>(length);
    ++count_;
    start_ = 0;
    head_ = head;
    size_ = newSize;
    newestCut_ = cut;
}

}  // namespace ril_dovix
