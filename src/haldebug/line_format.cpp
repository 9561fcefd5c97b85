/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "line_format.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <limits>

namespace ril_dovix {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr char kDateTimeFormat[] = "%Y-%m-%d %H:%M:%S";

// The local date and time of one whole second, as strftime wrote it. Each thread keeps the text
// of the last second it stamped: the conversion to local time then runs once per second per
// thread, not once per message, and its process-wide lock stays off the hot path. The text for a
// given second never changes, so the cache holds exactly what a fresh conversion would give.
// Trivially destructible, so no thread-exit destructor keeps the library from being unloaded.
struct DateTimeCache {
    bool valid;
    int64_t seconds;
    size_t length;
    char text[kStampSize];
};
thread_local DateTimeCache tDateTime;

// Returns the length written, or 0 when the second cannot be converted or its text does not fit.
size_t formatDateTime(int64_t seconds, char (&text)[kStampSize]) {
    if (seconds < std::numeric_limits<time_t>::min() ||
        seconds > std::numeric_limits<time_t>::max()) {
        return 0;
    }
    const time_t when = static_cast<time_t>(seconds);
    struct tm local = {};
    if (localtime_r(&when, &local) == nullptr) return 0;
    return strftime(text, sizeof(text), kDateTimeFormat, &local);
}

// Writes value in decimal at out, which has room for 11 bytes. Returns the length.
size_t formatDecimal(pid_t value, char* out) {
    char digits[10];
    size_t count = 0;
    // Negated in unsigned arithmetic, so that the most negative value comes out right too.
    uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    return length;
}

}  // namespace

int64_t readRealtimeMicros() {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond + now.tv_nsec / 1000;
}

size_t formatStamp(int64_t micros, char (&stamp)[kStampSize]) {
    // Floor division: a reading before the epoch is stamped with the second it falls in, and its
    // milliseconds stay within 000 to 999. At or after the epoch this is plain division.
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t micro = micros % kMicrosPerSecond;
    if (micro < 0) {
        seconds -= 1;
        micro += kMicrosPerSecond;
    }
    const unsigned millis = static_cast<unsigned>(micro / 1000);

    DateTimeCache& cache = tDateTime;
    if (!cache.valid || cache.seconds != seconds) {
        cache.length = formatDateTime(seconds, cache.text);
        cache.seconds = seconds;
        cache.valid = true;
    }
    size_t length = cache.length;
    memcpy(stamp, cache.text, length);

    // ".mmm", cut from the end to the room that the date and time leave (a year of five or more
    // digits leaves less than four bytes).
    const char fraction[4] = {'.', static_cast<char>('0' + millis / 100),
                              static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    const size_t room = kStampSize - 1 - length;
    const size_t count = std::min(sizeof(fraction), room);
    memcpy(stamp + length, fraction, count);
    length += count;
    stamp[length] = '\0';
    return length;
}

void formatLine(int64_t micros, pid_t tid, const char* msg, std::string* line) {
    char stamp[kStampSize];
    const size_t stampLength = formatStamp(micros, stamp);
    char tidText[11];
    const size_t tidLength = formatDecimal(tid, tidText);
    const size_t msgLength = strlen(msg);
    const bool addNewline = msgLength == 0 || msg[msgLength - 1] != '\n';

    // One allocation: the line's exact length is known before anything is copied.
    line->reserve(stampLength + 2 + tidLength + 2 + msgLength + (addNewline ? 1 : 0));
    line->append(stamp, stampLength);
    line->append(" [", 2);
    line->append(tidText, tidLength);
    line->append("] ", 2);
    line->append(msg, msgLength);
    if (addNewline) line->push_back('\n');
}

}  // namespace ril_dovix
