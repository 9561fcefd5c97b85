/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host layer's two locks and the fork handlers that keep them usable in a child.

#include "host_locks.h"

#include <pthread.h>

namespace ril_dovix_host {
namespace {

// Constant-initialised; never held together.
std::mutex gStoreLock;
std::mutex gSinkLock;

// Fork handlers: a child forked while another thread holds a lock would otherwise find it held
// for good. libril_dovix reads a property before it registers its own handlers, so these are in
// place first, and their prepare step runs after its: a thread that reports while it holds a
// buffer's mutex is let finish before the sink lock is taken.
// Not checked: the locks are held from one handler to the next, across the fork.
void lockForFork() NO_THREAD_SAFETY_ANALYSIS {
    gStoreLock.lock();  // NOLINT: unlocked after the fork.
    gSinkLock.lock();   // NOLINT: unlocked after the fork.
}
void unlockAfterFork() NO_THREAD_SAFETY_ANALYSIS {
    gSinkLock.unlock();
    gStoreLock.unlock();
}

void registerForkHandlers() {
    static const bool registered =
            pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork) == 0;
    (void)registered;
}

}  // namespace

std::mutex& propertyStoreLock() noexcept {
    registerForkHandlers();
    return gStoreLock;
}

std::mutex& logSinkLock() noexcept {
    registerForkHandlers();
    return gSinkLock;
}

}  // namespace ril_dovix_host
