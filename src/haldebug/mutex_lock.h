/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <mutex>

namespace ril_dovix {

// Tells the processor that this is a wait loop; nothing where it has no such hint.
inline void relaxWhileWaiting() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// Locks mutex, trying for a short while before it sleeps. Recording holds a buffer's mutex for a
// few pointer updates, far less than a sleep and a wake-up in the kernel take, so under
// contention a waiter that tries a little longer mostly gets the mutex without either. The same
// mutex guards the same work; only the way of waiting for it differs.
inline std::unique_lock<std::mutex> lockMutex(std::mutex& mutex) {
    constexpr int kTries = 50;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) return lock;
        relaxWhileWaiting();
    }
    return std::unique_lock<std::mutex>(mutex);
}

}  // namespace ril_dovix
