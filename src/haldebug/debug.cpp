/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <list>
#include <mutex>
#include <string>

#include "HalDebug.h"
#include "line_format.h"
#include "mutex_lock.h"
#include "published_instance.h"
#include "thread_id.h"

void HalDebug::debug(const char* msg, kestro_haldebug_buffer_e buffer) {
    // These leave before any work: no clock read, no lock, no report.
    if (buffer == HALDEBUG_BUF_NONE) return;
    if (msg == nullptr) return;
    if (!fEnabled) return;

    // The clock is read and the line built before the lock is taken, so that only the append
    // runs under the buffer's mutex. Lines therefore enter in the order their appends get the
    // mutex, and a line can follow one with a later stamp. The line is built in a list element
    // of its own, which the append links into the buffer: under the mutex nothing is allocated,
    // copied or released.
    std::list<std::string> line;
    line.push_back(ril_dovix::buildLine(ril_dovix::readRealtimeMicros(),
                                        ril_dovix::currentThreadId(), msg));

    // The set of buffers is fixed at construction, so the look-up needs no lock; for the
    // process-wide instance it is the published copy. A value without
    // a buffer (2, negative, above 3) drops the line silently.
    Ringbuffer* target = nullptr;
    const ril_dovix::PublishedInstance& published = ril_dovix::gPublished;
    if (this == published.instance.load(std::memory_order_acquire)) {
        if (buffer == HALDEBUG_BUF_GENERAL || buffer == HALDEBUG_BUF_PRIORITY) {
            target = published.buffers[buffer];
        }
    } else {
        const auto it = buffers.find(buffer);
        if (it != buffers.end()) target = &it->second;
    }
    if (target == nullptr) return;

    // Declared before the lock, so that evicted lines are released after it is let go.
    std::list<std::string> evicted;
    const std::unique_lock<std::mutex> lock = ril_dovix::lockMutex(bufferLocks[buffer]);
    target->appendElement(line, evicted);
}
