/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The slow paths of building a line: a thread without a record, a new second, a new thread.

#include "pending_line.h"

#include <unistd.h>

namespace ril_dovix {

void PendingLine::buildPerCall(const char* msg) {
    lines_ = new StoredLines(1);
    const ClockReading clock = readClock();
    DateText date;
    formatDate(clock.seconds, &date);
    TidText tid;
    formatTid(gettid(), &tid);
    formatLine(clock, date, tid, msg, &lines_->front());
}

void PendingLine::refreshDate(int64_t seconds) {
    formatDate(seconds, &record_->date);
    record_->dateSecond = seconds;
}

void PendingLine::refreshTid() {
    const pid_t tid = gettid();
    formatTid(tid, &record_->tidText);
    // Without the fork handler a child could not learn that the id is its parent's: formatted
    // again on every line.
    if (threadIdsKept()) record_->tid = tid;
}

}  // namespace ril_dovix
