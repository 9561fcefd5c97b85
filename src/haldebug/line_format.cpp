/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "line_format.h"

#include <string.h>
#include <time.h>

#include <limits>

namespace ril_dovix {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr char kDateTimeFormat[] = "%Y-%m-%d %H:%M:%S";

// What each thread keeps of the lines it stamped, so that most of a line's head is copied rather
// than formatted. Trivially destructible, so no thread-exit destructor keeps the library from
// being unloaded.
//
// The local date and time of the last whole second, as strftime wrote it: the conversion to local
// time then runs once per second per thread, not once per message, and its process-wide lock stays
// off the hot path. The text for a given second never changes, so the cache holds exactly what a
// fresh conversion would give. Likewise " [tid] " for the last thread id, keyed by its value, so
// that it is right for whatever id the caller passes (a child of fork() passes a new one).
struct StampCache {
    bool dateValid;
    int64_t seconds;
    size_t dateLength;
    char date[kStampSize];

    bool tidValid;
    pid_t tid;
    size_t tidLength;
    char tidText[16];  // " [", at most 11 characters, "] ".
};
thread_local StampCache tCache;

// The thread's cache, looked up once per line: inlined, the look-up of a shared library's
// thread-local variable is repeated at each use.
__attribute__((noinline)) StampCache& threadCache() {
    return tCache;
}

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

namespace {

// Splits a clock reading into whole seconds and milliseconds. Floor division: a reading before the
// epoch is stamped with the second it falls in, and its milliseconds stay within 000 to 999. At or
// after the epoch this is plain division.
void splitMicros(int64_t micros, int64_t* seconds, unsigned* millis) {
    int64_t whole = micros / kMicrosPerSecond;
    int64_t micro = micros % kMicrosPerSecond;
    if (micro < 0) {
        whole -= 1;
        micro += kMicrosPerSecond;
    }
    *seconds = whole;
    *millis = static_cast<unsigned>(micro / 1000);
}

// Writes the stamp of micros at out, which has room for kStampSize bytes, using cache. Returns
// its length, at most kStampSize - 1; no terminating zero is written.
size_t writeStamp(int64_t micros, StampCache& cache, char* out) {
    int64_t seconds;
    unsigned millis;
    splitMicros(micros, &seconds, &millis);
    if (__builtin_expect(!cache.dateValid || cache.seconds != seconds, 0)) {
        cache.dateLength = formatDateTime(seconds, cache.date);
        cache.seconds = seconds;
        cache.dateValid = true;
    }
    // The whole array, whose size is fixed: a few moves instead of a call.
    memcpy(out, cache.date, kStampSize);
    size_t length = cache.dateLength;

    // ".mmm", cut from the end to the room that the date and time leave (a year of five or more
    // digits leaves less than four bytes).
    const char fraction[4] = {'.', static_cast<char>('0' + millis / 100),
                              static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    const size_t room = kStampSize - 1 - length;
    if (__builtin_expect(room >= sizeof(fraction), 1)) {
        memcpy(out + length, fraction, sizeof(fraction));
        return length + sizeof(fraction);
    }
    memcpy(out + length, fraction, room);
    return length + room;
}

}  // namespace

size_t formatStamp(int64_t micros, char (&stamp)[kStampSize]) {
    const size_t length = writeStamp(micros, threadCache(), stamp);
    stamp[length] = '\0';
    return length;
}

size_t formatHead(int64_t micros, pid_t tid, char (&head)[kHeadSize]) {
    StampCache& cache = threadCache();
    const size_t stampLength = writeStamp(micros, cache, head);
    if (__builtin_expect(!cache.tidValid || cache.tid != tid, 0)) {
        memcpy(cache.tidText, " [", 2);
        size_t length = 2 + formatDecimal(tid, cache.tidText + 2);
        memcpy(cache.tidText + length, "] ", 2);
        cache.tidLength = length + 2;
        cache.tid = tid;
        cache.tidValid = true;
    }
    // Fixed size again: the stamp leaves room for all of tidText.
    static_assert(kStampSize - 1 + sizeof(cache.tidText) <= kHeadSize, "head too small");
    memcpy(head + stampLength, cache.tidText, sizeof(cache.tidText));
    return stampLength + cache.tidLength;
}

std::string buildLine(const char* head, size_t headLength, const char* msg) {
    const size_t msgLength = strlen(msg);
    const bool addNewline = msgLength == 0 || msg[msgLength - 1] != '\n';
    // Filled with newlines, so that the one added at the end is already in place.
    std::string line(headLength + msgLength + (addNewline ? 1 : 0), '\n');
    memcpy(&line[0], head, headLength);
    memcpy(&line[headLength], msg, msgLength);
    return line;
}

void formatLine(int64_t micros, pid_t tid, const char* msg, std::string* line) {
    char head[kHeadSize];
    const size_t headLength = formatHead(micros, tid, head);
    *line = buildLine(head, headLength, msg);
}

}  // namespace ril_dovix
