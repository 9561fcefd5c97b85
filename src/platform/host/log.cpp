/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host layer's radio log: entries to standard error or to a test's sink.

#include "log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "host_locks.h"

namespace {

// Guarded by logSinkLock(), which also serialises the sink's calls, so that once
// host_log_set_sink() returns the old sink is never called again.
HostLogSink gSink GUARDED_BY(ril_dovix_host::logSinkLock()) = nullptr;
void* gSinkCookie GUARDED_BY(ril_dovix_host::logSinkLock()) = nullptr;

char priorityLetter(int prio) {
    static constexpr char kLetters[] = "VDIWEF";
    if (prio < ANDROID_LOG_VERBOSE || prio > ANDROID_LOG_FATAL) return '?';
    return kLetters[prio - ANDROID_LOG_VERBOSE];
}

// Writes "P/tag: text\n" to standard error with one write, so that entries from several threads
// never interleave within a line.
void writeToStderr(int prio, const char* tag, const char* text) {
    std::string entry;
    entry.reserve(strlen(tag) + strlen(text) + 5);
    entry += priorityLetter(prio);
    entry += '/';
    entry += tag;
    entry += ": ";
    entry += text;
    entry += '\n';
    const char* p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // Nothing sensible to do when standard error is gone.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (length < 0) return length;

    const char* text = small;
    std::string large;
    if (static_cast<size_t>(length) >= sizeof(small)) {
        large.resize(static_cast<size_t>(length) + 1);
        va_start(args, fmt);
        // The same text again, into room for all of it: the length is already known.
        (void)vsnprintf(&large[0], large.size(), fmt, args);
        va_end(args);
        text = large.c_str();
    }

    std::lock_guard<std::mutex> lock(ril_dovix_host::logSinkLock());
    if (gSink != nullptr) {
        gSink(bufID, prio, tag, text, gSinkCookie);
    } else {
        writeToStderr(prio, tag, text);
    }
    return length;
}

extern "C" HostLogTarget host_log_set_sink(HostLogSink sink, void* cookie) {
    std::lock_guard<std::mutex> lock(ril_dovix_host::logSinkLock());
    const HostLogTarget replaced = {gSink, gSinkCookie};
    gSink = sink;
    gSinkCookie = cookie;
    return replaced;
}
