/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The byte-bounded line store.

#include <assert.h>

#include "../platform/radio_log.h"
#include "HalDebug.h"

namespace {

// An empty line would make a record of nothing; it is dropped without a word. A line longer than
// the whole limit could never fit, even alone. One of exactly the limit does, and then stands
// alone.
bool admits(uint64_t length, uint64_t maxBytes) {
    if (length == 0) return false;
    if (length > maxBytes) {
        RIL_LOGE("Oversized message of %zu bytes is dropped", static_cast<size_t>(length));
        return false;
    }
    return true;
}

}  // namespace

Ringbuffer::Ringbuffer(uint64_t maxBytes, const std::string& name)
    : usedBytes(0), maxBytes(maxBytes), name(name) {}

void Ringbuffer::append(const std::string& line) {
    // Checked before the copy, so that a refused line is never copied.
    if (!admits(line.size(), maxBytes)) return;
    // Copy first: if that fails to allocate, nothing has changed. The evicted lines are released
    // on return.
    std::list<std::string> element(1, line);
    std::list<std::string> evicted;
    appendElement(element, &evicted);
}

void Ringbuffer::appendElement(std::list<std::string>& line, std::list<std::string>* evicted) {
    const uint64_t length = line.front().size();
    if (!admits(length, maxBytes)) return;
    // Relinking allocates nothing and cannot fail.
    data.splice(data.end(), line);
    usedBytes += length;
    // Evicts only what it must: a total equal to the limit stays. Ends at the latest with the new
    // line alone, since it fits by itself.
    while (usedBytes > maxBytes) {
        usedBytes -= data.front().size();
        evicted->splice(evicted->end(), data, data.begin());
    }
    assert(usedBytes <= maxBytes && !data.empty());
}

void Ringbuffer::releaseLines() {
    data.clear();
    usedBytes = 0;
}

const std::list<std::string>& Ringbuffer::getData() const {
    return data;
}
