/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The slow paths of building a line: a thread without a record, a new second, a new thread.

#include "pending_line.h"

#include <unistd.h>

#include <memory>

namespace ril_dovix {

SpareLines* PendingLine::buildPerCall(const char* msg) {
    // Owned here until the line is built, so that a failed allocation leaks nothing.
    std::unique_ptr<SpareLines> spare(new SpareLines);
    spare->line->emplace_back();
    const ClockReading clock = readClock();
    DateText date;
    formatDate(clock.seconds, &date);
    TidText tid;
    formatTid(gettid(), &tid);
    formatLine(clock, date, tid, msg, &spare->line->front());
    return spare.release();
}

void PendingLine::dropSpare(ThreadRecord* record, SpareLines* spare) {
    if (record == nullptr || spare != &record->lines) {
        delete spare;
        return;
    }
    // Only the owner's outermost call takes the record's own lists, so this call gives them back.
    spare->clear();
    record->spare.store(spare, std::memory_order_release);
}

void PendingLine::unwind() {
    ThreadSlot& slot = tSlot;
    // Back to -1: the call was the outermost of a thread with a record, so it had taken the
    // record's own spare lists (the only ones it can have before the release at exit).
    if (--slot.calls != -1) return;
    ThreadRecord* const record = slot.record;
    if (record->state.load(std::memory_order_relaxed) != ThreadRecord::State::kOwned) return;
    record->lines.clear();
    record->spare.store(&record->lines, std::memory_order_release);
}

void PendingLine::refreshDate(ThreadRecord* record, int64_t seconds) {
    formatDate(seconds, &record->date);
    record->dateSecond = seconds;
}

}  // namespace ril_dovix
