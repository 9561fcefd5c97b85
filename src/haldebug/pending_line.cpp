/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The slow paths of building a line: a thread without a record, a new second, a new thread.

#include "pending_line.h"

#include <unistd.h>

namespace ril_dovix {

SpareLines* PendingLine::buildPerCall(const char* msg) {
    SpareLines* const spare = new SpareLines;
    spare->line->emplace_back();
    const ClockReading clock = readClock();
    DateText date;
    formatDate(clock.seconds, &date);
    TidText tid;
    formatTid(gettid(), &tid);
    formatLine(clock, date, tid, msg, &spare->line->front());
    return spare;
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

void PendingLine::refreshDate(ThreadRecord* record, int64_t seconds) {
    formatDate(seconds, &record->date);
    record->dateSecond = seconds;
}

}  // namespace ril_dovix
