/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace ril_dovix {

// The stamp is built in this many bytes, its terminating zero included.
constexpr size_t kStampSize = 24;

// The real-time clock, in microseconds since the Unix epoch.
int64_t readRealtimeMicros();

// Replaces the contents of *line with the recorded line for a clock reading, a thread id and a
// message: the stamp, " [", tid in decimal, "] ", the bytes of msg, and a newline unless msg
// already ends in one. The stamp is the local "%Y-%m-%d %H:%M:%S" of the reading's whole seconds,
// then ".%03u" of its milliseconds, cut to kStampSize - 1 characters in all. Reuses the string's
// storage where it has the room.
void formatLine(int64_t micros, pid_t tid, const char* msg, std::string* line);

}  // namespace ril_dovix
