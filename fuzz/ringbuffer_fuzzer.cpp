/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Ringbuffer::append sequences against a plain model of the buffer: after every append the stored
// lines equal the model's exactly, their bytes fit the limit, and each refused line made exactly
// one report with its length.
//
// Input: two bytes of limit (0 to 511), then appends, each a length byte and that many bytes of
// line (any bytes, zero bytes included).

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/log.h"

namespace {

std::vector<std::string> gReports;

void collect(int, int, const char*, const char* text, void*) {
    gReports.push_back(text);
}

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    host_log_set_sink(collect, nullptr);
    const uint64_t limit = (uint64_t(data[0]) << 8 | data[1]) % 512;
    size_t at = 2;

    Ringbuffer buffer(limit, "fuzz");
    std::deque<std::string> model;
    uint64_t modelBytes = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const std::string line(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;

        gReports.clear();
        buffer.append(line);
        if (line.size() > limit) {
            check(gReports.size() == 1 && gReports[0] == "Oversized message of " +
                                                                 std::to_string(line.size()) +
                                                                 " bytes is dropped");
        } else {
            check(gReports.empty());
            if (!line.empty()) {
                model.push_back(line);
                modelBytes += line.size();
                while (modelBytes > limit) {
                    modelBytes -= model.front().size();
                    model.pop_front();
                }
            }
        }

        const std::list<std::string>& stored = buffer.getData();
        check(stored.size() == model.size());
        uint64_t storedBytes = 0;
        auto expected = model.begin();
        for (const std::string& s : stored) {
            check(s == *expected++);
            storedBytes += s.size();
        }
        check(storedBytes == modelBytes && storedBytes <= limit);
    }
    host_log_set_sink(nullptr, nullptr);
    return 0;
}
