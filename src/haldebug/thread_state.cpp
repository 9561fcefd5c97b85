/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The registry of recording threads, which releases their spares at exit and unload.

#include "thread_state.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

#include "../platform/thread_annotations.h"
#include "no_destructor.h"

namespace ril_dovix {
namespace {

thread_local ThreadState tState;

}  // namespace

// The threads that keep a spare, so that their spares can be released at unload or exit while
// they live on. Its lock is taken when a thread first records, when it exits, at a fork and at
// the release; never on the way of a line.
struct ThreadRegistry {
    std::mutex lock;
    // Held around each conversion to local time, which the C library does under a lock of its
    // own: the fork handlers take it too, so that no thread of ours is inside the conversion at a
    // fork, which would leave the child's first stamp of a new second waiting for good. Taken
    // once a second per thread.
    std::mutex localTimeLock;
    ThreadState* head GUARDED_BY(lock) = nullptr;
    bool released GUARDED_BY(lock) = false;
    bool keyUsable = false;
    // Whether the fork handler is in place; a thread id is cached only then.
    bool forkHandled = false;
    pthread_key_t key = {};

    ThreadRegistry() {
        keyUsable = pthread_key_create(&key, onThreadExit) == 0;
        forkHandled = pthread_atfork(lockForFork, unlockInParent, unlockInChild) == 0;
    }

    // Releases the registry's spares at exit or unload.
    struct Releaser {
        Releaser() = default;
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser() { get().release(); }
    };

    static ThreadRegistry& get() {
        static NoDestructor<ThreadRegistry> registry;
        static const Releaser releaser;
        return *registry;
    }

    void add(ThreadState* state) {
        std::lock_guard<std::mutex> guard(lock);
        // A thread-specific value is what makes its destructor run when the thread exits.
        if (released || !keyUsable || pthread_setspecific(key, state) != 0) {
            state->mode_.store(ThreadState::Mode::kNotKeeping, std::memory_order_relaxed);
            return;
        }
        state->next_ = head;
        if (head != nullptr) head->prev_ = state;
        head = state;
        state->mode_.store(ThreadState::Mode::kKeeping, std::memory_order_relaxed);
    }

    // Takes state out of the registry and releases its spare.
    void drop(ThreadState* state) REQUIRES(lock) {
        if (state->mode_.load(std::memory_order_relaxed) == ThreadState::Mode::kKeeping) {
            if (state->prev_ != nullptr) state->prev_->next_ = state->next_;
            if (state->next_ != nullptr) state->next_->prev_ = state->prev_;
            if (head == state) head = state->next_;
            state->prev_ = state->next_ = nullptr;
        }
        state->mode_.store(ThreadState::Mode::kNotKeeping, std::memory_order_relaxed);
        // The owner may be building a line in its spare at this moment (at exit): the exchange
        // gives the list to exactly one of the two.
        delete state->spare_.exchange(nullptr, std::memory_order_acquire);
    }

    void release() {
        std::lock_guard<std::mutex> guard(lock);
        if (released) return;
        released = true;
        while (head != nullptr) drop(head);
        if (keyUsable) pthread_key_delete(key);
    }

    static void onThreadExit(void* state) {
        ThreadRegistry& registry = get();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.drop(static_cast<ThreadState*>(state));
    }

    // Fork handlers: the child gets the registry unlocked and consistent. The lock is never held
    // together with a buffer's, so it can be taken in any order with theirs.
    // Not checked: the lock is held from one handler to the next, across the fork.
    static void lockForFork() NO_THREAD_SAFETY_ANALYSIS {
        get().lock.lock();           // NOLINT: unlocked after the fork.
        get().localTimeLock.lock();  // NOLINT: unlocked after the fork.
    }
    static void unlockInParent() NO_THREAD_SAFETY_ANALYSIS {
        get().localTimeLock.unlock();
        get().lock.unlock();
    }
    static void unlockInChild() NO_THREAD_SAFETY_ANALYSIS {
        get().localTimeLock.unlock();
        get().lock.unlock();
        // The one thread of the child is the forking thread, whose id belongs to the parent.
        tState.tid_ = 0;
    }
};

ThreadState& ThreadState::current() {
    return tState;
}

void ThreadState::prepareRegistry() {
    (void)ThreadRegistry::get();
}

LineList* ThreadState::newLine() {
    if (mode_.load(std::memory_order_relaxed) == Mode::kUnregistered) {
        ThreadRegistry::get().add(this);
    }
    return new LineList;
}

void ThreadState::refreshDate(int64_t seconds) {
    {
        std::lock_guard<std::mutex> guard(ThreadRegistry::get().localTimeLock);
        formatDate(seconds, &date_);
    }
    dateSecond_ = seconds;
}

void ThreadState::refreshTid() {
    const pid_t tid = gettid();
    formatTid(tid, &tidText_);
    if (ThreadRegistry::get().forkHandled) tid_ = tid;
}

}  // namespace ril_dovix
