/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The process-wide instance: its placement, publication, fork handlers and end.

#include "instance_life.h"

#include <pthread.h>
#include <time.h>

#include <mutex>

#include "../platform/thread_annotations.h"
#include "buffer_set.h"
#include "crash_detail.h"
#include "no_destructor.h"
#include "published_instance.h"
#include "thread_registry.h"

namespace ril_dovix {

PublishedInstance gPublished;

namespace {

// Whether count mutexes of size bytes each, laid end to end from offset padding, each start on
// a cache line that the one before does not reach.
constexpr bool eachMutexOnItsOwnLines(size_t padding, size_t size, size_t count) {
    for (size_t index = 1; index < count; ++index) {
        const size_t start = padding + index * size;
        if ((start - 1) / kCacheLineBytes == start / kCacheLineBytes) return false;
    }
    return true;
}

// Rule: no two buffers' mutexes share a cache line, so that threads recording into different
// buffers never contend for one. bufferLocks opens the instance, and the padding puts its second
// mutex at the start of a line.
constexpr size_t kPaddingBytes = kCacheLineBytes - sizeof(std::mutex) % kCacheLineBytes;
struct alignas(kCacheLineBytes) PlacedInstance {
    char padding[kPaddingBytes];
    HalDebug instance;
};
static_assert(eachMutexOnItsOwnLines(kPaddingBytes, sizeof(std::mutex), kBufferCount),
              "each buffer's mutex on cache lines of its own");

NoDestructor<PlacedInstance>& placed() {
    static NoDestructor<PlacedInstance> placed;
    return placed;
}

// Takes mutex within millis milliseconds, trying once a millisecond.
bool lockWithin(std::unique_lock<std::mutex>* lock, int millis) {
    for (int waited = 0;; ++waited) {
        if (lock->try_lock()) return true;
        if (waited == millis) return false;
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

HalDebug& InstanceLife::instance() {
    HalDebug* const built = &placed()->instance;
    static const InstanceLife life(built);
    return *built;
}

InstanceLife::InstanceLife(HalDebug* instance) : instance_(instance) {
    // The threads' spares are released after the buffers end, never before.
    startThreadRegistry();
    for (kestro_haldebug_buffer_e index : kBuffers) {
        const auto it = instance->buffers.find(index);
        Ringbuffer* const buffer = it == instance->buffers.end() ? nullptr : &it->second;
        // Before publication: no thread appends yet.
        if (buffer != nullptr) startCrashDetail(index, buffer->name, buffer->maxBytes);
        gPublished.buffers[index].store(buffer, std::memory_order_relaxed);
    }
    gPublished.instance.store(instance, std::memory_order_release);
    // Registered with the library, so that an unload takes the handlers with it. If it fails, a
    // fork while a buffer's mutex is held leaves the child that mutex locked.
    (void)pthread_atfork(lockBuffersForFork, unlockBuffersAfterFork, unlockBuffersAfterFork);
}

InstanceLife::~InstanceLife() {
    bool allReleased = true;
    for (kestro_haldebug_buffer_e index : kBuffers) {
        std::atomic<Ringbuffer*>& slot = gPublished.buffers[index];
        std::unique_lock<std::mutex> lock(instance_->bufferLocks[index], std::defer_lock);
        const bool locked = lockWithin(&lock, kEndWaitMillis);
        endCrashDetail(index);
        Ringbuffer* const buffer = slot.exchange(nullptr, std::memory_order_relaxed);
        if (buffer == nullptr) continue;
        if (locked) {
            buffer->releaseLines();
        } else {
            allReleased = false;
        }
    }
    // No thread reads the map of the process-wide instance, only the published pointers into it;
    // a holder that outlived the wait may still read its buffer, so the map then stays.
    if (allReleased) instance_->buffers.clear();
}

// Not checked: the mutexes are held from one handler to the next, across the fork.
void InstanceLife::lockBuffersForFork() NO_THREAD_SAFETY_ANALYSIS {
    for (kestro_haldebug_buffer_e index : kBuffers) {
        placed()->instance.bufferLocks[index].lock();  // NOLINT: unlocked after the fork.
    }
}

void InstanceLife::unlockBuffersAfterFork() NO_THREAD_SAFETY_ANALYSIS {
    for (size_t left = kBufferCount; left > 0; --left) {
        placed()->instance.bufferLocks[kBuffers[left - 1]].unlock();
    }
}

}  // namespace ril_dovix
