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

// How much more room than a line needs its string may keep: one allocation granule.
constexpr size_t kReuseSlack = 16;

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

// Bring the thread's cache up to the second and the thread id of a line. Each is redone only when
// its key changed: once a second, and once per thread (and after a fork).
void refreshDate(StampCache& cache, int64_t seconds) {
    if (__builtin_expect(cache.dateValid && cache.seconds == seconds, 1)) return;
    cache.dateLength = formatDateTime(seconds, cache.date);
    cache.seconds = seconds;
    cache.dateValid = true;
}

void refreshTid(StampCache& cache, pid_t tid) {
    if (__builtin_expect(cache.tidValid && cache.tid == tid, 1)) return;
    memcpy(cache.tidText, " [", 2);
    const size_t length = 2 + formatDecimal(tid, cache.tidText + 2);
    memcpy(cache.tidText + length, "] ", 2);
    cache.tidLength = length + 2;
    cache.tid = tid;
    cache.tidValid = true;
}

// The length of the stamp: the date and time, then as much of ".mmm" as the 23 characters allow
// (a year of five or more digits leaves less than four).
size_t stampLength(const StampCache& cache) {
    return std::min(cache.dateLength + 4, kStampSize - 1);
}

// Writes the milliseconds part of the stamp after the date and time, which are at out already.
void writeFraction(const StampCache& cache, unsigned millis, char* out) {
    const char fraction[4] = {'.', static_cast<char>('0' + millis / 100),
                              static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    const size_t count = stampLength(cache) - cache.dateLength;
    // Byte by byte: a four-byte load of a freshly stored array would stall.
    for (size_t i = 0; i < count; ++i) out[cache.dateLength + i] = fraction[i];
}

}  // namespace

int64_t readRealtimeMicros() {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond + now.tv_nsec / 1000;
}

void formatLine(int64_t micros, pid_t tid, const char* msg, std::string* line) {
    int64_t seconds;
    unsigned millis;
    splitMicros(micros, &seconds, &millis);
    StampCache& cache = threadCache();
    refreshDate(cache, seconds);
    refreshTid(cache, tid);

    const size_t stamp = stampLength(cache);
    const size_t head = stamp + cache.tidLength;
    const size_t msgLength = strlen(msg);
    const bool addNewline = msgLength == 0 || msg[msgLength - 1] != '\n';
    // Filled with newlines, so that the one added at the end is already in place. Storage that
    // fits the line closely, such as that of a reused line of about the same length, is kept;
    // otherwise the line gets storage of its exact length, as a new string would, so that reuse
    // never inflates what a buffer holds.
    const size_t length = head + msgLength + (addNewline ? 1 : 0);
    if (line->capacity() >= length && line->capacity() <= length + kReuseSlack) {
        line->assign(length, '\n');
    } else {
        std::string exact(length, '\n');
        line->swap(exact);
    }
    char* out = &(*line)[0];
    // Where the head alone covers the whole date array, the array is copied at its fixed size, a
    // few moves instead of a call; everything after the date is written over it.
    if (head >= kStampSize) {
        memcpy(out, cache.date, kStampSize);
    } else {
        memcpy(out, cache.date, cache.dateLength);
    }
    writeFraction(cache, millis, out);
    memcpy(out + stamp, cache.tidText, cache.tidLength);
    // The string keeps its own terminator; the message's bytes go in without theirs.
    memcpy(out + head, msg, msgLength);  // NOLINT(bugprone-not-null-terminated-result)
}

}  // namespace ril_dovix
