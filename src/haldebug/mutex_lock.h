/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The lock that recording and dumping hold on a buffer's mutex.

#include <mutex>

#include "../platform/thread_annotations.h"

namespace ril_dovix {

// Tells the processor that this is a wait loop; nothing where it has no such hint.
inline void relaxWhileWaiting() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// Holds mutex for its scope, trying for a short while before it sleeps: recording holds a
// buffer's mutex for a few pointer updates, shorter than a sleep and a wake-up in the kernel.
// 50 tries measured best against 0, 10, 150 and 200 across 2, 4 and 8 threads on one buffer
// (docs/performance.md).
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(std::mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
        constexpr int kTries = 50;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (mutex_.try_lock()) return;
            relaxWhileWaiting();
        }
        mutex_.lock();
    }
    ~MutexLock() RELEASE() { mutex_.unlock(); }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    std::mutex& mutex_;
};

}  // namespace ril_dovix
