/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A test's crash dumper: traces a child, and at the child's stop on its crash signal reads the
// crash details registered with the stand-in (support/crash_detail_stand_in.h) out of its memory,
// as the platform's crash dumper does, then writes them into a tombstone's text and protobuf.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ril_dovix_test {

struct CrashedDetail {
    std::string name;
    std::string data;
};

struct CrashReport {
    std::string skipReason;  // Not empty: the platform does not let a parent trace its child.
    std::string failure;     // Not empty: the child did not stop on a signal as planned.
    pid_t pid = 0;
    int signal = 0;
    std::string timestamp;  // "2026-12-30 15:50:00.123456789+0000"
    std::vector<CrashedDetail> details;
};

// Forks a child, traced by this process, that runs body, which is to end in a crash (body must not
// return; if it does, the child exits and the report says so). With stopAfterMicros >= 0 the
// parent itself sends the child SIGSEGV that long after the child calls ReadyToBeStopped(), to
// stop it at an instant it does not choose; the child must then be single-threaded, as only its
// stopped thread is stopped.
// Reads the stand-in's table out of the child at the signal stop, then kills the child.
CrashReport CrashAndDump(const std::function<void()>& body, long stopAfterMicros = -1);

// In the child of CrashAndDump(): from now on the parent may stop it.
void ReadyToBeStopped();

// The tombstone text: a header with the pid and the time, then one "Extra crash detail" line per
// detail. escapeAll: every byte that fails isprint() as a backslash and its octal value (newer
// versions); otherwise white space is left as it is (the first Android 15 versions).
std::string TombstoneText(const CrashReport& report, bool escapeAll);

// The tombstone protobuf: timestamp (4), pid (5), tid (6) and crash_details (21), each a
// CrashDetail { bytes name = 1; bytes data = 2; }.
std::string TombstoneProto(const CrashReport& report);

}  // namespace ril_dovix_test
