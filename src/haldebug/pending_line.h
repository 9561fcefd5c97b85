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
    explicit PendingLine(const char* msg) : slot_(threadSlot()), record_(slot_->record) {
        // If building throws (std::bad_alloc), the guard gives back the count and the spare, so
        // that the thread's state is as before the call.
        UnwindGuard guard(slot_);
        if (__builtin_expect(slot_->calls != 0, 0)) {
            record_ = enterSlowly();
            if (record_ == nullptr) {
                spare_ = buildPerCall(msg);
                guard.dismiss();
                return;
            }
        }
        // An exchange rather than a load: at exit the registry may take the spare to release it.
        spare_ = record_->spare.exchange(nullptr, std::memory_order_relaxed);
        if (__builtin_expect(spare_ == nullptr, 0)) spare_ = new SpareLines;
        StoredLines& line = *spare_->line;
        if (line.empty()) line.emplace_back();
        const ClockReading clock = readClock();
        // The date text is kept per second, so a change of time zone reaches this thread's stamps
        // from its next second.
        if (__builtin_expect(record_->dateSecond != clock.seconds, 0)) {
            refreshDate(record_, clock.seconds);
        }
        formatLine(clock, record_->date, record_->tidText, msg, &line.front());
        guard.dismiss();
    }

    // Releases what it still holds: the lines that left the buffer, the line that no buffer took,
    // or the spare of a thread that keeps none. Destroyed after the buffer's mutex is let go.
    ~PendingLine() {
        --slot_->calls;
        if (__builtin_expect(spare_ != nullptr, 0)) dropSpare(record_, spare_);
        delete leaving_;
    }

    PendingLine(const PendingLine&) = delete;
    PendingLine& operator=(const PendingLine&) = delete;

    // For Ringbuffer::appendElement(): the list whose one element holds the line, and the empty
    // list that takes the lines it evicts.
    StoredLines& line() { return *spare_->line; }
    StoredLines* evicted() { return spare_->evicted; }

    // After the append, with the buffer's mutex held: keeps one small element as the thread's
    // spare (the refused line, or the first evicted one); what else left the buffer is released
    // with this object, after the unlock. Giving the spare back under the mutex orders it before
    // the release at exit, which ends the buffers under their mutexes first.
    void finish([[maybe_unused]] const FoundBuffer& found) REQUIRES(found.mutex) {
        if (spare_->line->empty()) spare_->swapRoles();
        StoredLines& kept = *spare_->line;
        if (__builtin_expect(kept.size() > 1, 0)) {
            leaving().splice(leaving_->end(), kept, std::next(kept.begin()), kept.end());
        }
        if (!kept.empty() && kept.front().capacity() > kSpareCapacity) {
            leaving().splice(leaving_->end(), kept);
        }
        // Only the outermost call of a thread with a record keeps a spare: the count is not 0 for
        // any other (thread_registry.h). After the release at exit a thread still keeps its
        // spare: its record is static storage, so the spare stays reachable until the process is
        // gone.
        if (__builtin_expect(slot_->calls != 0, 0)) return;
        record_->spare.store(spare_, std::memory_order_release);
        spare_ = nullptr;
    }

  private:
    // Counts the call in progress for the constructor and, should building the line throw, undoes
    // what the constructor took: the destructor does not run for an object whose constructor
    // threw. It keeps nothing but whether it is armed, so that the path that does not throw
    // keeps its registers: unwinding finds the rest again through the thread's slot.
    class UnwindGuard {
      public:
        explicit UnwindGuard(ThreadSlot* slot) { ++slot->calls; }
        ~UnwindGuard() {
            if (__builtin_expect(armed_, 0)) unwind();
        }
        UnwindGuard(const UnwindGuard&) = delete;
        UnwindGuard& operator=(const UnwindGuard&) = delete;

        // The line is built: the object owns what was taken.
        void dismiss() { armed_ = false; }

      private:
        bool armed_ = true;
    };
    // Gives back the count and, for the outermost call of a thread with a record, its spare.
    static void unwind();

    // The calling thread's slot. The empty asm makes its address opaque, so that the compiler keeps
    // it rather than looking it up again for the destructor (a second __tls_get_addr call: 385
    // instructions a call against 379, bench/count_instructions.sh).
    static ThreadSlot* threadSlot() {
        ThreadSlot* slot = &tSlot;
        asm("" : "+r"(slot));
        return slot;
    }

    // The slow paths take no this, so that the object stays in registers. For a thread without a
    // record: the line in lists of its own, with the texts formatted for it alone.
    static SpareLines* buildPerCall(const char* msg);
    // Releases spare lists that this call kept: heap ones whole; the record's own after their
    // lines, given back empty.
    static void dropSpare(ThreadRecord* record, SpareLines* spare);
    static void refreshDate(ThreadRecord* record, int64_t seconds);

    // Made on the first line that leaves beyond the one kept.
    StoredLines& leaving() {
        if (leaving_ == nullptr) leaving_ = new StoredLines;
        return *leaving_;
    }

    ThreadSlot* const slot_;
    // The calling thread's record, or null when it records per call.
    ThreadRecord* record_;
    SpareLines* spare_ = nullptr;
    StoredLines* leaving_ = nullptr;
};

}  // namespace ril_dovix
