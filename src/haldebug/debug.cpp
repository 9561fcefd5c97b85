/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <string>

#include "HalDebug.h"
#include "line_format.h"
#include "thread_id.h"

void HalDebug::debug(const char* msg, kestro_haldebug_buffer_e buffer) {
    // These leave before any work: no clock read, no lock, no report.
    if (buffer == HALDEBUG_BUF_NONE) return;
    if (msg == nullptr) return;
    if (!fEnabled) return;

    // The clock is read and the line built before the lock is taken, so that only the append
    // runs under the buffer's mutex. Lines therefore enter in the order their appends get the
    // mutex, and a line can follow one with a later stamp.
    std::string line;
    ril_dovix::formatLine(ril_dovix::readRealtimeMicros(), ril_dovix::currentThreadId(), msg, &line);

    // The set of buffers is fixed at construction, so the look-up needs no lock. A value without
    // a buffer (2, negative, above 3) drops the line silently.
    const auto it = buffers.find(buffer);
    if (it == buffers.end()) return;

    std::lock_guard<std::mutex> lock(bufferLocks[buffer]);
    it->second.append(line);
}
