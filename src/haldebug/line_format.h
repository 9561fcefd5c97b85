/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The format of a recorded line, as pure functions of their inputs.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <string>

namespace ril_dovix {

// The stamp is built in this many bytes, its terminating zero included.
constexpr size_t kStampSize = 24;
// The date and time of a four-digit year, which leaves room for the whole ".mmm".
constexpr size_t kFullDateLength = 19;

// One reading of the real-time clock, split into whole seconds since the Unix epoch and the
// millisecond within that second (0 to 999).
struct ClockReading {
    int64_t seconds;
    uint32_t millis;
};

// Reads the real-time clock once. Inline: out of line, a call costs 6 instructions more
// (bench/count_instructions.sh, 386 against 380).
inline ClockReading readClock() {
    struct timespec now;  // Filled by the call; CLOCK_REALTIME cannot fail.
    clock_gettime(CLOCK_REALTIME, &now);
    // tv_nsec is 0 to 999999999 also before the epoch, so this is the floor split of the reading.
    return {static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000000)};
}

// The local "%Y-%m-%d %H:%M:%S" of one second. length is 0 when the second cannot be converted or
// its text does not fit the stamp.
struct DateText {
    size_t length;
    char text[kStampSize];
};
// Converts under the local-time lock below, which the fork handlers take too.
void formatDate(int64_t seconds, DateText* date);

// Fork handlers for the lock held around each conversion to local time. The C library converts
// under a lock of its own; a fork while one of our threads is inside it would leave the child's
// first stamp of a new second waiting for good. Taken once a second per recording thread.
void lockLocalTimeForFork();
void unlockLocalTimeAfterFork();

// " [tid] ": the thread id in signed decimal between its brackets and blanks.
struct TidText {
    size_t length;
    char text[16];  // " [", at most 11 characters, "] ".
};
void formatTid(pid_t tid, TidText* tid_text);

// ".000" to ".999": the fraction of the stamp by millisecond, so that a line copies its four bytes
// rather than computing three digits (bench/count_instructions.sh: 380 instructions a call
// against 405 without the table).
struct FractionTable {
    char text[1000][4];
    constexpr FractionTable() : text() {
        for (int ms = 0; ms < 1000; ++ms) {
            text[ms][0] = '.';
            text[ms][1] = static_cast<char>('0' + ms / 100);
            text[ms][2] = static_cast<char>('0' + ms / 10 % 10);
            text[ms][3] = static_cast<char>('0' + ms % 10);
        }
    }
};
inline constexpr FractionTable kFractions;

// Gives *line the given length. Storage that fits closely, such as that of a reused line of about
// the same length, is kept; otherwise the line gets storage of its exact length, as a new string
// would, so that reuse never inflates what a buffer holds.
void sizeLine(size_t length, std::string* line);

// Replaces the contents of *line with the recorded line: the stamp (date, then ".%03u" of the
// milliseconds, cut to kStampSize - 1 characters in all), the thread id text, the bytes of msg,
// and a newline unless msg already ends in one. date must be the text of clock.seconds. Reuses
// the string's storage where it fits the line closely. Inline: it is the bulk of recording a line,
// and a call would spill its arguments (bench/count_instructions.sh: 380 against 406).
inline void formatLine(const ClockReading& clock, const DateText& date, const TidText& tid,
                       const char* msg, std::string* line) {
    // The date, then as much of ".mmm" as the 23 characters of the stamp allow: a year of five or
    // more digits leaves less than four.
    const size_t stamp = std::min(date.length + 4, kStampSize - 1);
    const size_t head = stamp + tid.length;
    const size_t msgLength = strlen(msg);
    const bool addNewline = msgLength == 0 || msg[msgLength - 1] != '\n';
    const size_t length = head + msgLength + (addNewline ? 1 : 0);
    // A reused line mostly has the length already; sizing it anyway costs 35 instructions a call
    // (bench/count_instructions.sh, 415 against 380).
    if (line->size() != length) sizeLine(length, line);
    char* out = &(*line)[0];

    // Fixed-size copies where the line has the room, a few moves instead of a call; each byte
    // past a part's own length is written over by the parts after it.
    if (length >= kStampSize) {
        memcpy(out, date.text, kStampSize);
    } else {
        memcpy(out, date.text, date.length);
    }
    const char* const fraction = kFractions.text[clock.millis];
    if (__builtin_expect(date.length == kFullDateLength, 1)) {
        memcpy(out + kFullDateLength, fraction, 4);
    } else {
        memcpy(out + date.length, fraction, stamp - date.length);
    }
    if (length >= stamp + sizeof(tid.text)) {
        memcpy(out + stamp, tid.text, sizeof(tid.text));
    } else {
        memcpy(out + stamp, tid.text, tid.length);
    }
    // The string keeps its own terminator; the message's bytes go in without theirs.
    memcpy(out + head, msg, msgLength);  // NOLINT(bugprone-not-null-terminated-result)
    // Where the message ends in a newline this rewrites it.
    out[length - 1] = '\n';
}

}  // namespace ril_dovix
