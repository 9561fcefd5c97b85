/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A buffer's newest lines as one contiguous block that a crash dumper may copy at any instant.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

namespace ril_dovix {

// Stores a new pointer and size for a block, as the C library's replace_data does: two plain
// stores in an order the window does not rely on.
using PublishWindow = void (*)(void* detail, const void* data, size_t size);

// The newest whole lines of a buffer, oldest first, in at most capacity bytes of static storage,
// published through a PublishWindow after each line. Whatever instant the process stops at, the
// published pointer and size, even when only one of the two stores of a publication has been
// made, cover whole lines followed by one of:
// - a zero byte (and maybe more zero bytes): the newest line is whole;
// - no zero byte: the newest line is cut short.
// A line never holds a zero byte, so a reader can always tell the two apart.
//
// Layout: a region of kRegionWindows windows. Lines go in one after another, each new one beyond
// the published end and followed by a zero (a cut line by more of its own bytes) before any block
// covers it; dropped lines stay in place until no publication covers them. When the region has
// no room left for the next line, the kept lines move to the front, which no published block
// reaches then.
//
// Not thread-safe: the owner serialises every use (the buffer's mutex). Constant-initialised
// and trivially destructible, so that it can live in static storage.
class CrashWindow {
  public:
    // Most bytes that a window publishes.
    static constexpr size_t kMaxBytes = 8192;
    // Most lines that a window keeps; a line is at least 10 bytes (the shortest stamp, a thread
    // id and the newline), so more never fit.
    static constexpr size_t kMaxLines = 1024;
    static_assert((kMaxLines & (kMaxLines - 1)) == 0, "the ring of lengths wraps by a mask");
    // The region holds this many windows: the kept lines move to its front once every
    // kRegionWindows - 1 windows of whole lines. At least 3, so that the front is free to write
    // then; 6 saves 3 instructions a line (bench/crash_detail_cost.sh, 473 against 476) for
    // 24 KiB more a buffer.
    static constexpr size_t kRegionWindows = 3;
    static_assert(kRegionWindows >= 3, "room for the front, the old block and the next line");

    // Starts empty with room for capacity bytes, 2 to kMaxBytes: whole lines of up to
    // capacity - 1 bytes and their terminating zero. Call once, before the block is registered;
    // then attach() what publishes it.
    void start(size_t capacity);
    void attach(PublishWindow publish, void* detail) {
        publish_ = publish;
        detail_ = detail;
    }

    // Copies line in as the newest, drops the oldest lines until the block fits the capacity,
    // then publishes the block. A line longer than capacity - 1 bytes is kept cut to that
    // length and marked as cut; the next line drops it. Inline (below), so that the usual case
    // costs its caller no call.
    void append(const char* line, size_t length);

    // The block as last published.
    const char* data() const { return bytes_ + start_; }
    size_t size() const { return size_; }

  private:
    // The block's size for lines [start, head).
    size_t sizeOf(size_t start, size_t head, bool newestCut) const {
        return head == start ? 0 : head - start + (newestCut ? 0 : 1);
    }
    // append() for a cut line, the line after one, the region's end and a full ring of lengths.
    void appendSlowly(const char* line, size_t length);
    void dropOldest();
    void keepLength(size_t length);
    // Writes the new line at offset at, then a zero, or, for a cut line, its next bytes up to the
    // capacity.
    void place(size_t at, const char* line, size_t length, bool cut);
    void zero(size_t from, size_t to);
    // Publishes data and size, after every write before it.
    void publishAfterWrites(const char* data, size_t size);
    // appendSlowly() past lastHead_, where the region may have no room left for the new line: the
    // kept lines and the new one go to the front.
    void moveToFront(size_t start, const char* line, size_t length, bool cut);

    PublishWindow publish_ = nullptr;
    void* detail_ = nullptr;
    size_t capacity_ = 0;
    // The last head_ with room for a line and what a publication may reach past it.
    size_t lastHead_ = 0;
    // How far append() writes the usual way: a whole line and its zero end at most here, the
    // region's end, or 0 after a cut line, which only appendSlowly() follows. One test for both:
    // the slow way, whose cut lines take a window from head_, moves to the front past lastHead_,
    // so whole lines fill the region to its end between two moves.
    size_t usualEnd_ = 0;
    size_t start_ = 0;  // Offset of the oldest line.
    size_t head_ = 0;   // Offset just past the newest line.
    size_t size_ = 0;   // The published size.
    bool newestCut_ = false;
    // The lengths of the kept lines, oldest at first_, as a ring.
    size_t first_ = 0;
    size_t count_ = 0;
    uint16_t lengths_[kMaxLines] = {};
    char bytes_[kRegionWindows * kMaxBytes] = {};
};

inline void CrashWindow::append(const char* line, size_t length) {
    // The block [start, end) will hold the kept lines, the new line and its zero.
    const size_t head = head_;
    const size_t end = head + length + 1;
    // The usual case: a whole line after a whole one, room in the region and in the ring.
    if (__builtin_expect(length >= capacity_ || end > usualEnd_ || count_ == kMaxLines, 0)) {
        appendSlowly(line, length);
        return;
    }
    // Lines that start before least leave. The new line is shorter than the capacity, so it
    // starts at least or past it and the loop ends at it at the latest.
    const ptrdiff_t least = static_cast<ptrdiff_t>(end) - static_cast<ptrdiff_t>(capacity_);
    size_t start = start_;
    size_t first = first_;
    size_t count = count_;
    while (static_cast<ptrdiff_t>(start) < least) {
        start += lengths_[first];
        first = (first + 1) & (kMaxLines - 1);
        --count;
    }
    const size_t size = end - start;
    // A block that shrinks moves its pointer first.
    if (__builtin_expect(size < size_, 0)) {
        appendSlowly(line, length);
        return;
    }
    lengths_[(first + count) & (kMaxLines - 1)] = static_cast<uint16_t>(length);
    first_ = first;
    count_ = count + 1;
    start_ = start;
    head_ = head + length;
    size_ = size;
    // Beyond the published end (but for its zero, which the line's first byte replaces: a
    // block ending there reads as cut).
    bytes_[head + length] = '\0';
    memcpy(bytes_ + head, line, length);
    // The bytes are in place before the stores that publish them.
    std::atomic_signal_fence(std::memory_order_release);
    publish_(detail_, bytes_ + start_, size_);
}

}  // namespace ril_dovix
