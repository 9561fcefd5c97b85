/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The slow paths of building a line: a thread without a record, a new second, a new thread.

#include "pending_line.h"

#include <unistd.h>

namespace ril_dovix {

ThreadRecord* PendingLine::perCallRecord() {
    // Ended, so that finish() keeps nothing in it; no line writes its other members.
    static ThreadRecord record;
    record.state.store(ThreadRecord::State::kEnded, std::memory_order_relaxed);
    return &record;
}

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

void PendingLine::refreshDate(ThreadRecord* record, int64_t seconds) {
    formatDate(seconds, &record->date);
    record->dateSecond = seconds;
}

}  // namespace ril_dovix
