/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace ril_dovix_test {

LogCapture::LogCapture() : replaced_(host_log_set_sink(&LogCapture::Sink, this)) {}

LogCapture::~LogCapture() {
    host_log_set_sink(replaced_.sink, replaced_.cookie);
}

void LogCapture::Sink(int bufID, int prio, const char* tag, const char* text, void* cookie) {
    auto* self = static_cast<LogCapture*>(cookie);
    std::lock_guard<std::mutex> lock(self->lock_);
    self->entries_.push_back(LogEntry{bufID, prio, tag, text});
}

std::vector<LogEntry> LogCapture::Entries() const {
    std::lock_guard<std::mutex> lock(lock_);
    return entries_;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> result;
    for (const LogEntry& entry : Entries()) result.push_back(entry.text);
    return result;
}

void LogCapture::ExpectAllRadioErrors() const {
    for (const LogEntry& entry : Entries()) {
        EXPECT_EQ(LOG_ID_RADIO, entry.bufID) << entry.text;
        EXPECT_EQ(ANDROID_LOG_ERROR, entry.prio) << entry.text;
        EXPECT_EQ("RIL", entry.tag) << entry.text;
    }
}

}  // namespace ril_dovix_test
