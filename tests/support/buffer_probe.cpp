/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/buffer_probe.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace ril_dovix_test {
namespace {

// Records a message of length bytes and returns the length of each line refused meanwhile.
std::vector<size_t> RefusedLengths(HalDebug& hal, kestro_haldebug_buffer_e buffer, size_t length) {
    LogCapture log;
    const std::string message(length, 'm');
    hal.debug(message.c_str(), buffer);
    std::vector<size_t> lengths;
    for (const std::string& text : log.Texts()) {
        size_t refused = 0;
        char tail = '\0';
        if (sscanf(text.c_str(), "Oversized message of %zu bytes is dropped%c", &refused, &tail) ==
            1) {
            lengths.push_back(refused);
        } else {
            ADD_FAILURE() << "unexpected report: " << text;
        }
    }
    log.ExpectAllRadioErrors();
    return lengths;
}

}  // namespace

void ExpectBufferLimit(HalDebug& hal, kestro_haldebug_buffer_e buffer, size_t limit) {
    SCOPED_TRACE("buffer " + std::to_string(buffer) + ", limit " + std::to_string(limit));
    // The stamp and the thread id come before the message and a newline after it; the first
    // report tells how many bytes they take on this thread.
    const std::vector<size_t> first = RefusedLengths(hal, buffer, limit + 1);
    ASSERT_EQ(1u, first.size()) << "no buffer, or a limit above " << limit;
    ASSERT_GT(first[0], limit + 1);
    const size_t overhead = first[0] - (limit + 1);
    if (limit < overhead) return;  // Not even an empty message fits; the report was the proof.

    EXPECT_EQ(std::vector<size_t>{}, RefusedLengths(hal, buffer, limit - overhead))
            << "a line of exactly the limit must be taken";
    EXPECT_EQ(std::vector<size_t>{limit + 1}, RefusedLengths(hal, buffer, limit - overhead + 1));
}

void ExpectNoBuffer(HalDebug& hal, kestro_haldebug_buffer_e buffer) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    EXPECT_EQ(std::vector<size_t>{}, RefusedLengths(hal, buffer, 70 * 1024 * 1024));
}

}  // namespace ril_dovix_test
