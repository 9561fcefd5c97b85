/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Recording a message: HalDebug::debug().

#include "HalDebug.h"
#include "buffer_lock.h"
#include "crash_detail.h"
#include "pending_line.h"
#include "thread_record.h"

void HalDebug::debug(const char* msg, kestro_haldebug_buffer_e buffer) {
    // These leave before any work: no clock read, no lock, no report.
    if (buffer == HALDEBUG_BUF_NONE) return;
    if (msg == nullptr) return;
    if (!fEnabled) return;

    // 1. The line, built outside any lock so that only the append runs under the buffer's mutex.
    ril_dovix::PendingLine line(msg);

    // 2. The buffer. The set of buffers is fixed at construction, so the look-up needs no lock.
    // A value without a buffer (2, negative, above 3) drops the line silently.
    const ril_dovix::FoundBuffer found = ril_dovix::findBuffer(this, buffers, bufferLocks, buffer);
    if (found.buffer == nullptr) return;

    // 3. The append, under the buffer's mutex. Whatever leaves the buffer, and the line if no
    // buffer takes it, is released after the unlock, with line, which outlives the lock.
    const ril_dovix::BufferLock lock(found);
    // The process-wide instance may have ended while this thread waited: then the line goes.
    Ringbuffer* const target = found.liveBuffer();
    if (__builtin_expect(target == nullptr, 0)) return;
    target->appendElement(line.line(), line.evicted());
    ril_dovix::noteAppend(found, line.line(), target->data);

    // 4. The thread keeps one small element for its next line.
    line.finish(found);
}
