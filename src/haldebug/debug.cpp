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
#include "spare_line.h"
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
    // copied or released. The element is the thread's spare where it has one.
    std::list<std::string>* const spare = ril_dovix::threadSpare();
    std::list<std::string> line;
    if (spare != nullptr) line.splice(line.end(), *spare);
    if (line.empty()) line.emplace_back();
    ril_dovix::formatLine(ril_dovix::readRealtimeMicros(), ril_dovix::currentThreadId(), msg,
                          &line.front());

    // The set of buffers is fixed at construction, so the look-up needs no lock; for the
    // process-wide instance it is the published copy. A value without a buffer (2, negative,
    // above 3) drops the line silently.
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

    std::list<std::string> evicted;
    {
        const std::unique_lock<std::mutex> lock = ril_dovix::lockMutex(bufferLocks[buffer]);
        target->appendElement(line, evicted);
    }
    // After the mutex is let go: one evicted line becomes the thread's spare, the rest (rarely
    // any) are released with evicted.
    if (spare != nullptr && spare->empty() && !evicted.empty()) {
        spare->splice(spare->end(), evicted, evicted.begin());
    }
}
