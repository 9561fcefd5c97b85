/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// What the library keeps for one recording thread.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <limits>
#include <list>
#include <string>
#include <utility>

#include "cache_line.h"
#include "line_format.h"

namespace ril_dovix {

// The type of a buffer's lines. A line travels into a buffer, and evicted lines travel out of it,
// as elements of such a list, so that an append only relinks them.
using StoredLines = std::list<std::string>;

// What a thread keeps between its lines: two lists, one holding the element in which the next line
// is built, the other empty, to take what the append evicts. After an append the two swap roles
// by pointer, so that the first evicted element becomes the next line's without being relinked
// (moving it costs a call of 15 instructions: callgrind on bench/count_instructions.sh).
struct SpareLines {
    StoredLines lists[2];
    StoredLines* line = &lists[0];
    StoredLines* evicted = &lists[1];

    SpareLines() = default;
    SpareLines(const SpareLines&) = delete;
    SpareLines& operator=(const SpareLines&) = delete;

    // After an append that took the line: the evicted lines hold the next line's element.
    void swapRoles() { std::swap(line, evicted); }

    // Releases the lines it holds; the lists stay, empty, for reuse.
    void clear() {
        lists[0].clear();
        lists[1].clear();
    }
};

// A thread keeps an evicted line for reuse only while its storage is at most this many bytes:
// the benchmarks' lines are 79 bytes, and most radio messages are shorter still. A larger one is
// released as any other evicted line, so that what a thread keeps never depends on the lengths
// of lines that have left.
constexpr size_t kSpareCapacity = 256;

// The record of one recording thread. The registry (thread_registry.h) owns every record and
// hands one to a thread on its first line; thread-local storage holds only a pointer to it.
//
// - tid and tidText: the thread id and its " [tid] " text, formatted when the thread takes the
//   record, and again in a fork's child (gettid() is a system call on glibc);
// - dateSecond and date: the date text of the last second the thread stamped, formatted once a
//   second rather than per line (localtime_r and strftime);
// - spare: the element of a line that the thread's last append evicted (at most kSpareCapacity
//   bytes of storage), in which the next line is built, so that at steady state recording
//   allocates and releases nothing.
// Figures from one run of bench/count_instructions.sh and BM_Debug_OneBuffer/threads:1 are in
// docs/performance.md, "What each cache saves".
// Each record stands on cache lines of its own: records side by side in the registry's array on
// one line would slow each other's every line.
struct alignas(kCacheLineBytes) ThreadRecord {
    enum class State : uint8_t {
        kFree,   // no thread has it
        kOwned,  // a live thread records with it
        kEnded,  // released at exit or unload: never handed out again
    };

    // Written by the registry under its lock; the owner reads it without.
    std::atomic<State> state{State::kFree};
    pid_t tid = 0;
    TidText tidText = {};
    // No reading has this second, so the first line always formats its date.
    int64_t dateSecond = std::numeric_limits<int64_t>::min();
    DateText date = {};
    // The thread's spare lists, in the record's static storage rather than on the heap, where two
    // threads' spares side by side would share a cache line.
    SpareLines lines;
    // The spare lists while no call of the owner holds them: normally lines, null while a call
    // builds in them or once the registry took them. Taken by the owner's outermost call with an
    // exchange and given back under the buffer's mutex; the registry takes them with an exchange
    // to release their lines, so that exactly one of the two has them. After the release at exit
    // the owner builds in lists of its own from the heap, which it then keeps here.
    std::atomic<SpareLines*> spare{nullptr};
};

// Releases spare lists taken from record: the lines of its own lists, or heap lists whole.
inline void releaseSpare(ThreadRecord* record, SpareLines* spare) {
    if (spare == &record->lines) {
        spare->clear();
    } else {
        delete spare;
    }
}

}  // namespace ril_dovix
