/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/thread_pool.h"

namespace ril_dovix_test {

// Keeps threads parked between rounds, with one mutex and one condition variable carrying each
// change of state. Start() waits for the new thread to count itself in ready_; RunOnEach()
// publishes a task under a new round number and waits until done_ reaches ready_.
ThreadPool::ThreadPool(size_t capacity) {
    threads_.reserve(capacity);
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ThreadPool::Start(const std::function<void()>& first) {
    const size_t index = threads_.size();
    threads_.emplace_back([this, index, first] { Run(index, first); });
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this, index] { return ready_ > index; });
}

void ThreadPool::RunOnEach(const std::function<void(size_t index)>& task) {
    std::unique_lock<std::mutex> guard(lock_);
    task_ = &task;
    done_ = 0;
    ++round_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return done_ == ready_; });
    task_ = nullptr;
}

void ThreadPool::Run(size_t index, const std::function<void()>& first) {
    if (first) first();
    std::unique_lock<std::mutex> guard(lock_);
    ++ready_;
    changed_.notify_all();
    // Read under the same lock as the count in ready_, so a late thread skips earlier rounds and
    // misses no later one.
    unsigned long seen = round_;
    for (;;) {
        changed_.wait(guard, [this, seen] { return stopped_ || round_ != seen; });
        if (stopped_) return;
        seen = round_;
        // The task belongs to the caller of RunOnEach(), which waits for done_ and so keeps it
        // alive here.
        const std::function<void(size_t)>& task = *task_;
        guard.unlock();
        task(index);
        guard.lock();
        ++done_;
        changed_.notify_all();
    }
}

}  // namespace ril_dovix_test
