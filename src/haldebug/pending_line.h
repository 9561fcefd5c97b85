/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A recorded line on its way into a buffer, built in the calling thread's spare.

#include <atomic>

#include "../platform/thread_annotations.h"
#include "buffer_lock.h"
#include "line_format.h"
#include "thread_record.h"
#include "thread_registry.h"

namespace ril_dovix {

class PendingLine {
  public:
    // Builds the line of msg, with no lock held: takes the calling thread's spare element, reads
    // the clock and formats the stamp, the thread id and msg into it. The clock is read before any
    // lock, so lines enter a buffer in the order their appends get its mutex, and a line can
    // follow one with a later stamp.
    explicit PendingLine(const char* msg) : record_(currentThreadRecord()) {
        if (__builtin_expect(record_ == nullptr, 0)) {
            buildPerCall(msg);
            return;
        }
        // An exchange rather than a load: at exit the registry may take the spare to release it.
        lines_ = record_->spare.exchange(nullptr, std::memory_order_relaxed);
        if (__builtin_expect(lines_ == nullptr, 0)) lines_ = new StoredLines;
        if (lines_->empty()) lines_->emplace_back();
        const ClockReading clock = readClock();
        // The date text is kept per second, so a change of time zone reaches this thread's stamps
        // from its next second.
        if (__builtin_expect(record_->dateSecond != clock.seconds, 0)) refreshDate(clock.seconds);
        if (__builtin_expect(record_->tid == 0, 0)) refreshTid();
        formatLine(clock, record_->date, record_->tidText, msg, &lines_->front());
    }

    // Releases what it still holds: the line that no buffer took, or the list of a thread that
    // keeps no spare. Destroyed after the buffer's mutex is let go.
    ~PendingLine() { delete lines_; }

    PendingLine(const PendingLine&) = delete;
    PendingLine& operator=(const PendingLine&) = delete;

    // The list whose one element holds the line, for Ringbuffer::appendElement().
    StoredLines& line() { return *lines_; }

    // After the append, with the buffer's mutex held: keeps one small element as the thread's
    // spare (the refused line, or the first evicted one) and moves what else left the buffer to
    // leaving, which the caller releases after the unlock. Giving the spare back under the mutex
    // orders it before the release at exit, which ends the buffers under their mutexes first.
    void finish([[maybe_unused]] const FoundBuffer& found, StoredLines* leaving)
            REQUIRES(found.mutex) {
        StoredLines& lines = *lines_;
        if (lines.empty() && !leaving->empty()) {
            lines.splice(lines.end(), *leaving, leaving->begin());
        }
        if (!lines.empty() && lines.front().capacity() > kSpareCapacity) {
            leaving->splice(leaving->end(), lines);
        }
        if (__builtin_expect(record_ == nullptr ||
                                     record_->state.load(std::memory_order_relaxed) !=
                                             ThreadRecord::State::kOwned,
                             0)) {
            return;
        }
        // A signal handler that recorded on this thread meanwhile may have given back a spare of
        // its own: it is released with this object rather than overwritten.
        lines_ = record_->spare.exchange(lines_, std::memory_order_release);
    }

  private:
    // The thread has no record: the line in a list of its own, the texts formatted for it alone.
    void buildPerCall(const char* msg);
    void refreshDate(int64_t seconds);
    void refreshTid();

    // The calling thread's record, or null when it records per call.
    ThreadRecord* const record_;
    StoredLines* lines_ = nullptr;
};

}  // namespace ril_dovix
