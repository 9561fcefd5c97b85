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

// Room for the head of a line: a stamp, " [", a thread id of up to 11 characters and "] ", with
// a byte to spare.
constexpr size_t kHeadSize = 40;

// The real-time clock, in microseconds since the Unix epoch.
int64_t readRealtimeMicros();

// Writes the stamp of a clock reading into stamp: the local "%Y-%m-%d %H:%M:%S" of its whole
// seconds, then ".%03u" of its milliseconds cut to the room left. Returns its length, at most
// kStampSize - 1; stamp is zero-terminated.
size_t formatStamp(int64_t micros, char (&stamp)[kStampSize]);

// Writes the head of a line, everything before the message, into head: the stamp of micros,
// " [", tid in decimal and "] ". Returns its length; head is not zero-terminated.
size_t formatHead(int64_t micros, pid_t tid, char (&head)[kHeadSize]);

// Returns the line of headLength bytes of head followed by the bytes of msg, and a newline unless
// msg already ends in one. Allocates once, for exactly the line's length.
std::string buildLine(const char* head, size_t headLength, const char* msg);

// Builds the recorded line into *line, which must be empty: the stamp, " [", tid, "] ", the
// bytes of msg, and a newline unless msg already ends in one.
void formatLine(int64_t micros, pid_t tid, const char* msg, std::string* line);

}  // namespace ril_dovix
