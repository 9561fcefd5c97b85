/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A peer for the paired benchmark: the plainest byte-bounded ring of strings behind one mutex.
// The line is formatted outside the lock, with the date text cached per second and thread, and
// assigned under the lock into a preallocated slot, so that at steady state it allocates nothing.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace ril_dovix_bench {

class StringRing {
  public:
    // Holds lines of at most maxBytes in all, in slots whose storage is reserved for lines of up
    // to lineCapacity bytes; a line of more still fits, with an allocation.
    StringRing(size_t maxBytes, size_t slots, size_t lineCapacity)
        : slots_(slots), maxBytes_(maxBytes) {
        for (std::string& slot : slots_) slot.reserve(lineCapacity);
    }

    StringRing(const StringRing&) = delete;
    StringRing& operator=(const StringRing&) = delete;

    void record(const char* msg) {
        char line[512];
        const size_t length = format(msg, line, sizeof(line));
        std::lock_guard<std::mutex> guard(mutex_);
        while (count_ == slots_.size() || (count_ > 0 && usedBytes_ + length > maxBytes_)) {
            usedBytes_ -= slots_[first_].size();
            first_ = first_ + 1 == slots_.size() ? 0 : first_ + 1;
            --count_;
        }
        size_t last = first_ + count_;
        if (last >= slots_.size()) last -= slots_.size();
        slots_[last].assign(line, length);
        usedBytes_ += length;
        ++count_;
    }

  private:
    // "%Y-%m-%d %H:%M:%S.mmm [tid] msg\n", as the library stamps a line.
    static size_t format(const char* msg, char* out, size_t room) {
        struct Cache {
            time_t second = -1;
            char date[32];
            size_t dateLength = 0;
            char tid[24];
            size_t tidLength = 0;
        };
        thread_local Cache cache;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != cache.second) {
            struct tm local;
            localtime_r(&now.tv_sec, &local);
            cache.dateLength = strftime(cache.date, sizeof(cache.date), "%Y-%m-%d %H:%M:%S", &local);
            cache.second = now.tv_sec;
            if (cache.tidLength == 0) {
                cache.tidLength = static_cast<size_t>(snprintf(
                        cache.tid, sizeof(cache.tid), " [%d] ", static_cast<int>(gettid())));
            }
        }
        const unsigned millis = static_cast<unsigned>(now.tv_nsec / 1000000);
        const size_t msgLength = strlen(msg);
        size_t length = 0;
        memcpy(out, cache.date, cache.dateLength);
        length += cache.dateLength;
        out[length++] = '.';
        out[length++] = static_cast<char>('0' + millis / 100);
        out[length++] = static_cast<char>('0' + millis / 10 % 10);
        out[length++] = static_cast<char>('0' + millis % 10);
        memcpy(out + length, cache.tid, cache.tidLength);
        length += cache.tidLength;
        const size_t copied = msgLength < room - length - 1 ? msgLength : room - length - 1;
        memcpy(out + length, msg, copied);
        length += copied;
        out[length++] = '\n';
        return length;
    }

    std::mutex mutex_;
    std::vector<std::string> slots_;
    size_t first_ = 0;
    size_t count_ = 0;
    size_t usedBytes_ = 0;
    const size_t maxBytes_;
};

}  // namespace ril_dovix_bench
