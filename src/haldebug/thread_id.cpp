/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "thread_id.h"

#include <pthread.h>
#include <unistd.h>

namespace ril_dovix {
namespace {

// 0 until the thread first asks; no thread has id 0. Trivially destructible, so the library
// registers no thread-exit destructor and can still be unloaded.
thread_local pid_t tCachedTid = 0;

// Runs in the child of fork(), in its only thread: the forking thread, whose cached id belongs to
// the parent. Handlers registered by a library are dropped when it is unloaded.
void clearCachedTidInChild() {
    tCachedTid = 0;
}

// Without the fork handler a cached id could outlive a fork, so then the id is never cached.
bool forkHandlerRegistered() {
    static const bool registered = pthread_atfork(nullptr, nullptr, clearCachedTidInChild) == 0;
    return registered;
}

}  // namespace

pid_t currentThreadId() {
    pid_t tid = tCachedTid;
    if (__builtin_expect(tid == 0, 0)) {
        tid = gettid();
        if (forkHandlerRegistered()) tCachedTid = tid;
    }
    return tid;
}

}  // namespace ril_dovix
