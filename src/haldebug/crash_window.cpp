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
    lastHead_ = (kRegionWindows - 1) * capacity - 1;
    usualEnd_ = kRegionWindows * capacity;
}

void CrashWindow::dropOldest() {
    first_ = (first_ + 1) & (kMaxLines - 1);
    --count_;
}

void CrashWindow::keepLength(size_t length) {
    lengths_[(first_ + count_) & (kMaxLines - 1)] = static_cast<uint16_t>(length);
    ++count_;
}

void CrashWindow::place(size_t at, const char* line, size_t length, bool cut) {
    if (cut) {
        // The line goes on past the cut: a block reaching past it finds no zero there.
        memcpy(bytes_ + at, line, capacity_);
    } else {
        memcpy(bytes_ + at, line, length);
        bytes_[at + length] = '\0';
    }
}

void CrashWindow::appendSlowly(const char* line, size_t length) {
    const bool cut = length > capacity_ - 1;
    if (cut) length = capacity_ - 1;
    // A cut line never stays behind a newer one, which it would seem to run into.
    size_t start = start_;
    if (newestCut_) {
        start = head_;
        count_ = 0;
    }
    // Kept lines [start, head_) fit with the new line and its zero.
    const size_t room = capacity_ - length - (cut ? 0 : 1);
    while (count_ > 0 && (head_ - start > room || count_ == kMaxLines)) {
        start += lengths_[first_];
        dropOldest();
    }
    if (head_ > lastHead_) {
        moveToFront(start, line, length, cut);
        return;
    }

    // Beyond the published end: no block covers these bytes yet.
    place(head_, line, length, cut);
    const size_t oldSize = size_;
    const size_t newSize = sizeOf(start, head_ + length, cut);
    // A stop between the two stores of a publication leaves either the new pointer with the old
    // size, which covers kept lines and part or all of the new line, or the old pointer with the
    // new size, which is whole only if the old block was whole and does not shrink. Otherwise the
    // pointer moves first, with the size kept (over zeros past the new line), then the size.
    if (start != start_ && (newSize < oldSize || newestCut_)) {
        if (!cut) zero(head_ + length + 1, start + oldSize);
        publishAfterWrites(bytes_ + start, oldSize);
    }
    publishAfterWrites(bytes_ + start, newSize);

    keepLength(length);
    start_ = start;
    head_ += length;
    newestCut_ = cut;
    usualEnd_ = cut ? 0 : kRegionWindows * capacity_;
}

void CrashWindow::publishAfterWrites(const char* data, size_t size) {
    // The bytes are in place before any store that publishes them: the crash dumper reads the
    // memory of a stopped process, so program order is what counts (the call is opaque too).
    std::atomic_signal_fence(std::memory_order_release);
    publish_(detail_, data, size);
    size_ = size;
}

void CrashWindow::moveToFront(size_t start, const char* line, size_t length, bool cut) {
    // head_ is at least kRegionWindows - 1 windows in and the old block is shorter than one, so
    // it starts past the first window: the front can be written while the old block stays
    // published.
    const size_t kept = head_ - start;
    const size_t head = kept + length;
    assert((cut ? kept + capacity_ : kept + length + 1) <= start_ && size_ <= start_);
    memcpy(bytes_, bytes_ + start, kept);
    place(kept, line, length, cut);
    // The pointer first, with the old size (over zeros past the new line), then the size.
    if (!cut) zero(head + 1, size_);
    publishAfterWrites(bytes_, size_);
    publishAfterWrites(bytes_, sizeOf(0, head, cut));

    keepLength(length);
    start_ = 0;
    head_ = head;
    newestCut_ = cut;
    usualEnd_ = cut ? 0 : kRegionWindows * capacity_;
}

void CrashWindow::zero(size_t from, size_t to) {
    if (to > from) memset(bytes_ + from, 0, to - from);
}

}  // namespace ril_dovix
