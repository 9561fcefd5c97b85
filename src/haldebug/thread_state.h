/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// What a recording thread keeps between its calls.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <limits>
#include <list>
#include <string>

#include "line_format.h"

namespace ril_dovix {

// A line in a list element of its own, which an append links into a buffer without a copy.
using LineList = std::list<std::string>;

// A thread keeps an evicted line for reuse only while its storage is at most this many bytes:
// the benchmarks' lines are 79 bytes, and most radio messages are shorter still. A larger one is
// released as any other evicted line, so that what a thread keeps never depends on the lengths
// of lines that have left.
constexpr size_t kSpareCapacity = 256;

// The state of one recording thread, in thread-local storage:
//
// - its thread id and the " [tid] " text of it, formatted on the thread's first line;
// - the date text of the last second it stamped, formatted once a second rather than per line;
// - its spare: a list that holds the element of a line that its last append evicted (at most
//   kSpareCapacity bytes of storage), in which the next line is built, so that at steady state
//   recording allocates and releases nothing.
//
// Measured gains, one thread at steady state: the date text, 2017 to 384 instructions and 304 to
// 85 ns a line (localtime_r and strftime); the thread id, 497 to 384 and 201 to 85 ns (gettid() is
// a system call on glibc); the spare, 1077 to 384 and 150 to 82 ns.
//
// Made: constant-initialised, so a thread that never records costs nothing; the first line
// registers the thread, which allocates its spare list. About 400 bytes of heap per thread.
// Fork: the child handler clears the forking thread's id, which belongs to the parent; the other
// threads' states stay in the child's registry and are released with it.
// Thread exit: a thread-specific key's destructor unregisters the state and releases the spare.
// A line recorded after that (from another key's destructor) is built and released per call.
// Unload and process exit: the spares of all threads that are still alive are released, and the
// key is deleted, so that a thread exiting later calls no code of the unmapped library. A thread
// still recording at exit then builds and releases its lines per call.
//
// The state is trivially destructible: a thread_local destructor would keep the library from
// being unloaded.
class ThreadState {
  public:
    // The calling thread's state. Out of line: inlined, the look-up of a shared library's
    // thread-local variable is repeated at each use.
    static ThreadState& current();

    // Creates the registry of recording threads, and so its fork handler and its release at exit
    // or unload, if no thread has yet. The process-wide instance calls this before it registers
    // its own exit and fork handlers, so that its buffers end before the spares are released.
    static void prepareRegistry();

    // The spare list with one element to build a line in, owned by the caller until it hands it
    // to keepLine() or deletes it.
    LineList* takeLine() {
        // An exchange rather than a load: at exit another thread may take the spare to release it.
        LineList* line = spare_.exchange(nullptr, std::memory_order_relaxed);
        if (__builtin_expect(line == nullptr, 0)) line = newLine();
        if (line->empty()) line->emplace_back();
        return line;
    }

    // Called with the buffer's mutex held, after an append that took the line's element: line now
    // holds the lines that the append evicted, or the line it refused. Keeps one small element
    // as the spare and moves the rest to released, which the caller frees after the unlock.
    // Returns false when the thread keeps no spare (it is exiting, or recording outlived the
    // registry); the caller then deletes line after the unlock too. Storing the spare under the
    // mutex orders it before the release at exit, which ends the buffers under their mutexes
    // first.
    bool keepLine(LineList* line, LineList* released) {
        if (__builtin_expect(line->size() > 1, 0)) {
            released->splice(released->end(), *line, std::next(line->begin()), line->end());
        }
        if (!line->empty() && line->front().capacity() > kSpareCapacity) {
            released->splice(released->end(), *line);
        }
        if (__builtin_expect(mode_.load(std::memory_order_relaxed) != Mode::kKeeping, 0)) {
            released->splice(released->end(), *line);
            return false;
        }
        spare_.store(line, std::memory_order_release);
        return true;
    }

    // The date text of seconds, reformatted only when the second changes. A change of time zone
    // therefore reaches this thread's stamps from its next second.
    const DateText& dateFor(int64_t seconds) {
        if (__builtin_expect(dateSecond_ != seconds, 0)) refreshDate(seconds);
        return date_;
    }

    // " [tid] " for the calling thread, which must own this state.
    const TidText& tidText() {
        if (__builtin_expect(tid_ == 0, 0)) refreshTid();
        return tidText_;
    }

  private:
    enum class Mode : uint8_t { kUnregistered, kKeeping, kNotKeeping };
    friend struct ThreadRegistry;

    LineList* newLine();
    void refreshDate(int64_t seconds);
    void refreshTid();

    // 0 until the first line, and after a fork in the child; no thread has id 0.
    pid_t tid_ = 0;
    TidText tidText_ = {};
    // No reading has this second, so the first line always formats its date.
    int64_t dateSecond_ = std::numeric_limits<int64_t>::min();
    DateText date_ = {};

    std::atomic<LineList*> spare_{nullptr};
    std::atomic<Mode> mode_{Mode::kUnregistered};
    // The registry's links, guarded by its lock.
    ThreadState* prev_ = nullptr;
    ThreadState* next_ = nullptr;
};

}  // namespace ril_dovix
