/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Recording a message: HalDebug::debug().

#include <mutex>
#include <string>

#include "HalDebug.h"
#include "line_format.h"
#include "mutex_lock.h"
#include "published_instance.h"
#include "thread_state.h"

using ril_dovix::LineList;

void HalDebug::debug(const char* msg, kestro_haldebug_buffer_e buffer) {
    // These leave before any work: no clock read, no lock, no report.
    if (buffer == HALDEBUG_BUF_NONE) return;
    if (msg == nullptr) return;
    if (!fEnabled) return;

    // The clock is read and the line built before the lock is taken, so that only the append
    // runs under the buffer's mutex. Lines therefore enter in the order their appends get the
    // mutex, and a line can follow one with a later stamp. The line is built in the thread's
    // spare element, which the append links into the buffer.
    ril_dovix::ThreadState& self = ril_dovix::ThreadState::current();
    LineList* line = self.takeLine();
    const ril_dovix::ClockReading clock = ril_dovix::readClock();
    ril_dovix::formatLine(clock, self.dateFor(clock.seconds), self.tidText(), msg, &line->front());

    // The set of buffers is fixed at construction, so the look-up needs no lock; for the
    // process-wide instance it is the published copy. A value without a buffer (2, negative,
    // above 3) drops the line silently.
    const ril_dovix::FoundBuffer found = ril_dovix::findBuffer(this, buffers, buffer);
    if (found.buffer == nullptr) {
        delete line;
        return;
    }

    // Lines that leave the buffer are released after the unlock, with this list.
    LineList released;
    bool kept = false;
    {
        const ril_dovix::MutexLock lock(bufferLocks[buffer]);
        // The process-wide instance may have ended while this thread waited: then the line goes.
        Ringbuffer* const target = found.underLock();
        if (__builtin_expect(target != nullptr, 1)) {
            // The line's element goes in; what it evicts comes back in the same list.
            target->appendElement(*line, *line);
            kept = self.keepLine(line, &released);
        }
    }
    if (!kept) delete line;
}
