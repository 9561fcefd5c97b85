/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The parts of a recorded line: the clock, the date text, the thread id text.

#include "line_format.h"

#include <string.h>
#include <time.h>

#include <limits>
#include <mutex>

#include "../platform/thread_annotations.h"
#include "no_destructor.h"

namespace ril_dovix {
namespace {

constexpr char kDateTimeFormat[] = "%Y-%m-%d %H:%M:%S";

// How much more room than a line needs its string may keep: one allocation granule.
constexpr size_t kReuseSlack = 16;

std::mutex& localTimeLock() {
    static NoDestructor<std::mutex> lock;
    return *lock;
}

}  // namespace

void sizeLine(size_t length, std::string* line) {
    if (line->capacity() >= length && line->capacity() <= length + kReuseSlack) {
        line->resize(length);
        return;
    }
    std::string exact(length, '\0');
    line->swap(exact);
}

void formatDate(int64_t seconds, DateText* date) {
    date->length = 0;
    date->text[0] = '\0';
    // A 32-bit time_t cannot hold every second of a 64-bit reading.
    if (seconds < std::numeric_limits<time_t>::min() ||
        seconds > std::numeric_limits<time_t>::max()) {
        return;
    }
    const time_t when = static_cast<time_t>(seconds);
    struct tm local = {};
    {
        std::lock_guard<std::mutex> guard(localTimeLock());
        if (localtime_r(&when, &local) == nullptr) return;
    }
    date->length = strftime(date->text, sizeof(date->text), kDateTimeFormat, &local);
}

// Not checked: the lock is held from one handler to the next, across the fork.
void lockLocalTimeForFork() NO_THREAD_SAFETY_ANALYSIS {
    localTimeLock().lock();  // NOLINT: unlocked after the fork.
}

void unlockLocalTimeAfterFork() NO_THREAD_SAFETY_ANALYSIS {
    localTimeLock().unlock();
}

void formatTid(pid_t tid, TidText* tid_text) {
    char digits[10];
    size_t count = 0;
    // Negated in unsigned arithmetic, so that the most negative value comes out right too.
    uint32_t magnitude = tid < 0 ? 0u - static_cast<uint32_t>(tid) : static_cast<uint32_t>(tid);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    char* out = tid_text->text;
    size_t length = 0;
    out[length++] = ' ';
    out[length++] = '[';
    if (tid < 0) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    out[length++] = ']';
    out[length++] = ' ';
    tid_text->length = length;
}

}  // namespace ril_dovix
