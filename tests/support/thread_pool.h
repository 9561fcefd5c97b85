/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <stddef.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ril_dovix_test {

// Threads that stay alive until the pool ends, each waiting between the tasks it is given: for
// tests of what live threads keep, and of threads that outlive a load of the library.
class ThreadPool {
  public:
    // Room for capacity threads, so that starting them allocates nothing for the pool's own list.
    explicit ThreadPool(size_t capacity = 0);
    // Lets the threads go, and joins them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts one more thread, which runs first (when it is not empty) and then waits; returns once
    // first has run.
    void Start(const std::function<void()>& first = {});

    // Runs task on every thread, with the thread's index in the order they started, and returns
    // once all have run it.
    void RunOnEach(const std::function<void(size_t index)>& task);

  private:
    void Run(size_t index, const std::function<void()>& first);

    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_; not annotated, since the waits hold it through std::unique_lock, which
    // the analysis does not follow.
    size_t ready_ = 0;
    const std::function<void(size_t)>* task_ = nullptr;
    unsigned long round_ = 0;
    size_t done_ = 0;
    bool stopped_ = false;
    // Touched by the thread that owns the pool only.
    std::vector<std::thread> threads_;
};

}  // namespace ril_dovix_test
