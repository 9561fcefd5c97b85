/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The registry of recording threads: their records, the fork handlers and the release at exit or
// unload.

#include "thread_registry.h"

#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "../platform/thread_annotations.h"
#include "line_format.h"
#include "no_destructor.h"

namespace ril_dovix {
namespace {

// The calling thread's id and its text, into its record.
void setThreadId(ThreadRecord* record) {
    record->tid = gettid();
    formatTid(record->tid, &record->tidText);
}

// Whether the record's spare was there to release: not while its owner is inside a call.
bool releaseSpareOf(ThreadRecord* record) {
    // The owner may be building a line in its spare at this moment (at exit): the exchange gives
    // the lists to exactly one of the two.
    SpareLines* const spare = record->spare.exchange(nullptr, std::memory_order_acquire);
    if (spare == nullptr) return false;
    releaseSpare(record, spare);
    return true;
}

class ThreadRegistry {
  public:
    static ThreadRegistry& get() {
        static NoDestructor<ThreadRegistry> registry;
        static const Releaser releaser;
        return *registry;
    }

    ThreadRegistry() {
        forkHandled_ = pthread_atfork(lockForFork, unlockInParent, unlockInChild) == 0;
    }

    // Gives the calling thread a record, or marks it to record per call.
    ThreadRecord* enroll() {
        std::lock_guard<std::mutex> guard(lock_);
        // Without the fork handler a record's thread id could outlive a fork: no records then.
        ThreadRecord* record = nullptr;
        if (!released_ && forkHandled_) {
            freeRecordsOfExitedThreads();
            record = takeFree();
        }
        tSlot.record = record;
        // This call is the thread's outermost; without a record it records per call for good.
        tSlot.calls += record != nullptr ? -1 : kPerCallCalls;
        return record;
    }

  private:
    // Runs the release at exit or unload.
    struct Releaser {
        Releaser() = default;
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser() { get().release(); }
    };

    ThreadRecord* takeFree() REQUIRES(lock_) {
        ThreadRecord* record = nullptr;
        for (size_t index = 0; index < used_ && record == nullptr; ++index) {
            if (records_[index].state.load(std::memory_order_relaxed) == ThreadRecord::State::kFree) {
                record = &records_[index];
            }
        }
        if (record == nullptr && used_ < kMaxThreadRecords) record = &records_[used_++];
        if (record == nullptr) return nullptr;
        assert(record->spare.load(std::memory_order_relaxed) == nullptr);
        assert(record->lines.lists[0].empty() && record->lines.lists[1].empty());
        record->spare.store(&record->lines, std::memory_order_relaxed);
        setThreadId(record);
        record->dateSecond = std::numeric_limits<int64_t>::min();
        record->state.store(ThreadRecord::State::kOwned, std::memory_order_relaxed);
        return record;
    }

    bool holds(const ThreadRecord* record) const {
        return record >= records_ && record < records_ + kMaxThreadRecords;
    }

    // Frees an owned record, whose thread no longer exists, and its spare for another thread.
    void retire(ThreadRecord* record) REQUIRES(lock_) {
        assert(holds(record));
        assert(record->state.load(std::memory_order_relaxed) == ThreadRecord::State::kOwned);
        if (!releaseSpareOf(record)) {
            // The thread was inside a call: in a fork's child, one that the fork caught there.
            // Its lists may be halfway through a change, so they are dropped rather than walked:
            // what they held stays allocated, and the record is handed out again empty.
            new (&record->lines) SpareLines;
        }
        record->state.store(ThreadRecord::State::kFree, std::memory_order_relaxed);
    }

    // A thread's exit runs no code of the library: a thread-specific key's destructor could run in
    // an unmapped library when the thread exits while the library is unloaded (the C library
    // calls it after the key's last check, with nothing the library can wait on). Instead each
    // new recording thread frees the records of threads that no longer exist. A thread id that a
    // new thread has taken over counts as alive, and its record then waits for that thread's end.
    void freeRecordsOfExitedThreads() REQUIRES(lock_) {
        const pid_t process = getpid();
        for (size_t index = 0; index < used_; ++index) {
            ThreadRecord* record = &records_[index];
            if (record->state.load(std::memory_order_relaxed) == ThreadRecord::State::kOwned &&
                !threadExists(process, record->tid)) {
                retire(record);
            }
        }
    }

    static bool threadExists(pid_t process, pid_t tid) {
        // Signal 0 checks the thread without sending anything; errno is the caller's.
        const int savedErrno = errno;
        const bool gone = syscall(SYS_tgkill, process, tid, 0) != 0 && errno == ESRCH;
        errno = savedErrno;
        return !gone;
    }

    // At exit or unload, after the instance's buffers have ended. Walks the whole array, whatever
    // state each record is in, so it always ends, and waits for nothing.
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        if (released_) return;
        released_ = true;
        for (size_t index = 0; index < used_; ++index) {
            ThreadRecord* record = &records_[index];
            if (record->state.load(std::memory_order_relaxed) == ThreadRecord::State::kFree) {
                continue;
            }
            record->state.store(ThreadRecord::State::kEnded, std::memory_order_relaxed);
            releaseSpareOf(record);
        }
    }

    // Fork handlers: the child gets the registry unlocked and consistent, and no thread of ours
    // inside a conversion to local time, which would leave the child's first stamp of a new second
    // waiting for good. The lock is never held together with a buffer's, so it can be taken in
    // any order with theirs.
    // Not checked: the lock is held from one handler to the next, across the fork.
    static void lockForFork() NO_THREAD_SAFETY_ANALYSIS {
        get().lock_.lock();  // NOLINT: unlocked after the fork.
        lockLocalTimeForFork();
    }
    static void unlockInParent() NO_THREAD_SAFETY_ANALYSIS {
        unlockLocalTimeAfterFork();
        get().lock_.unlock();
    }
    static void unlockInChild() NO_THREAD_SAFETY_ANALYSIS {
        unlockLocalTimeAfterFork();
        ThreadRegistry& registry = get();
        // The child's one thread is the forking thread; the other records' threads do not exist
        // here.
        for (size_t index = 0; index < registry.used_; ++index) {
            ThreadRecord* record = &registry.records_[index];
            if (record == tSlot.record) continue;
            if (record->state.load(std::memory_order_relaxed) == ThreadRecord::State::kOwned) {
                registry.retire(record);
            }
        }
        // The forking thread's id was the parent's.
        if (registry.holds(tSlot.record)) setThreadId(tSlot.record);
        registry.lock_.unlock();
    }

    std::mutex lock_;
    ThreadRecord records_[kMaxThreadRecords];
    // records_[0, used_) have been handed out at least once.
    size_t used_ GUARDED_BY(lock_) = 0;
    bool released_ GUARDED_BY(lock_) = false;
    bool forkHandled_ = false;
};

}  // namespace

__thread ThreadSlot tSlot = {nullptr, 0};

void startThreadRegistry() {
    (void)ThreadRegistry::get();
}

ThreadRecord* enterSlowly() {
    // A call nested in a signal handler, or a thread that records per call for good.
    if (tSlot.record != nullptr || tSlot.calls >= kPerCallCalls) return nullptr;
    return ThreadRegistry::get().enroll();
}

}  // namespace ril_dovix
