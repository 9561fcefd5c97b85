/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Host stand-in for the device's log library: the subset that libril_dovix uses.

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LOG_ID_MAIN = 0,
    LOG_ID_RADIO = 1,
};

enum {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

// Formats one entry and hands it to the current sink (standard error unless a test replaced it).
// Returns the length of the formatted text, or a negative value when formatting failed.
__attribute__((visibility("default"), format(printf, 4, 5))) int __android_log_buf_print(
        int bufID, int prio, const char* tag, const char* fmt, ...);

// Receives each formatted entry. text is zero-terminated and holds no trailing newline.
typedef void (*HostLogSink)(int bufID, int prio, const char* tag, const char* text, void* cookie);

// A sink with its cookie; a null sink stands for standard error.
typedef struct {
    HostLogSink sink;
    void* cookie;
} HostLogTarget;

// Host only: routes entries to sink instead of standard error; a null sink restores standard
// error. Returns the target it replaces, so that a caller can put it back. The sink runs on the
// logging thread and must not call back into libril_dovix.
__attribute__((visibility("default"))) HostLogTarget host_log_set_sink(HostLogSink sink,
                                                                       void* cookie);

#ifdef __cplusplus
}
#endif
