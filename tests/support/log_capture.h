/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/log.h"
#include "thread_annotations.h"

namespace ril_dovix_test {

struct LogEntry {
    int bufID;
    int prio;
    std::string tag;
    std::string text;
};

// Captures every log entry written while it lives, in place of the sink it found (standard error
// or an outer capture), which it puts back when it ends. Captures nest: the innermost takes the
// entries, and each must end before the one it replaced.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> Entries() const;
    // The text of each entry, in order.
    std::vector<std::string> Texts() const;
    // Fails the current test unless every entry went to the radio log at error priority under
    // the tag "RIL".
    void ExpectAllRadioErrors() const;

  private:
    static void Sink(int bufID, int prio, const char* tag, const char* text, void* cookie);

    const HostLogTarget replaced_;
    mutable std::mutex lock_;
    std::vector<LogEntry> entries_ GUARDED_BY(lock_);
};

}  // namespace ril_dovix_test
