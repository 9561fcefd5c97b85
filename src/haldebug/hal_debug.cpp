/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The process-wide instance: its start-up, construction, life and fork handlers.

#include <pthread.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "../platform/radio_log.h"
#include "../platform/thread_annotations.h"
#include "HalDebug.h"
#include "buffer_set.h"
#include "no_destructor.h"
#include "published_instance.h"
#include "thread_state.h"

namespace {

constexpr char kEnableProperty[] = "persist.vendor.radio.haldebug";
constexpr char kDisableValue[] = "disable";

// Whether count mutexes of size bytes each, laid end to end from offset lead, each start on a
// cache line that the one before does not reach.
constexpr bool eachMutexOnItsOwnLines(size_t lead, size_t size, size_t count) {
    for (size_t index = 1; index < count; ++index) {
        const size_t start = lead + index * size;
        if ((start - 1) / ril_dovix::kCacheLineBytes == start / ril_dovix::kCacheLineBytes) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Both are constant-initialised: loading the library runs no code.
bool HalDebug::fEnabled = true;
std::once_flag HalDebug::initFlag;

namespace ril_dovix {
PublishedInstance gPublished;
}  // namespace ril_dovix

HalDebug& HalDebug::getInstance() {
    HalDebug* const built = ril_dovix::gPublished.instance.load(std::memory_order_acquire);
    if (__builtin_expect(built != nullptr, 1)) return *built;

    // Only the first calls get here. The start-up settles fEnabled before the constructor reads
    // it; the instance is built once, and published before any caller gets it.
    std::call_once(initFlag, &HalDebug::initSingleton);

    // Rule: no two buffers' mutexes share a cache line, so that threads recording into
    // different buffers never contend for one. bufferLocks opens the instance, and the lead bytes
    // put its second mutex at the start of a line.
    constexpr size_t kLeadBytes =
            ril_dovix::kCacheLineBytes - sizeof(std::mutex) % ril_dovix::kCacheLineBytes;
    struct alignas(ril_dovix::kCacheLineBytes) PlacedInstance {
        char lead[kLeadBytes];
        HalDebug instance;
    };
    static_assert(sizeof(HalDebug::bufferLocks) / sizeof(std::mutex) == ril_dovix::kBufferCount,
                  "one mutex per buffer");
    static_assert(eachMutexOnItsOwnLines(kLeadBytes, sizeof(std::mutex), ril_dovix::kBufferCount),
                  "each buffer's mutex on cache lines of its own");
    // Never destroyed: threads that still record or dump while the process exits find its
    // mutexes valid. Its end releases its buffers instead.
    static ril_dovix::NoDestructor<PlacedInstance> placed;

    // The instance's life in the process: built on the first call, ended at exit or unload.
    struct Life {
        Life() {
            // The threads' spares are released after the buffers end, never before.
            ril_dovix::ThreadState::prepareRegistry();
            HalDebug& instance = placed->instance;
            ril_dovix::PublishedInstance& published = ril_dovix::gPublished;
            for (kestro_haldebug_buffer_e index : ril_dovix::kBuffers) {
                const auto it = instance.buffers.find(index);
                published.buffers[index].store(it == instance.buffers.end() ? nullptr : &it->second,
                                               std::memory_order_relaxed);
            }
            published.instance.store(&instance, std::memory_order_release);
            // Registered with the library, so that an unload takes the handlers with it. If it
            // fails, a fork while a buffer's mutex is held leaves the child that mutex locked.
            (void)pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
        }
        Life(const Life&) = delete;
        Life& operator=(const Life&) = delete;

        // At exit or unload: each buffer's lines are released under its mutex, after its
        // published pointer is cleared, so that a thread recording or dumping at this moment
        // either finishes first or finds the buffer gone. No thread reads the map of the
        // process-wide instance, so it goes after both.
        ~Life() {
            HalDebug& instance = placed->instance;
            for (kestro_haldebug_buffer_e index : ril_dovix::kBuffers) {
                std::lock_guard<std::mutex> lock(instance.bufferLocks[index]);
                Ringbuffer* buffer = ril_dovix::gPublished.buffers[index].exchange(
                        nullptr, std::memory_order_relaxed);
                if (buffer == nullptr) continue;
                buffer->data.clear();
                buffer->usedBytes = 0;
            }
            instance.buffers.clear();
        }

        // Fork handlers: both mutexes, in the order dump() takes them, so that the child finds
        // its buffers consistent and its mutexes free. A fork therefore waits for a dump section
        // in progress.
        // Not checked: the mutexes are held from one handler to the next, across the fork.
        static void lockForFork() NO_THREAD_SAFETY_ANALYSIS {
            for (kestro_haldebug_buffer_e index : ril_dovix::kBuffers) {
                placed->instance.bufferLocks[index].lock();  // NOLINT: see above.
            }
        }
        static void unlockAfterFork() NO_THREAD_SAFETY_ANALYSIS {
            for (size_t left = ril_dovix::kBufferCount; left > 0; --left) {
                placed->instance.bufferLocks[ril_dovix::kBuffers[left - 1]].unlock();
            }
        }
    };
    static Life life;
    return placed->instance;
}

void HalDebug::initSingleton() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kEnableProperty, value, "");
    // Only the exact, whole, lower-case value switches recording off.
    if (strcmp(value, kDisableValue) == 0) {
        fEnabled = false;
        RIL_LOGE("HalDebug disabled.");
    }
}

HalDebug::HalDebug() {
    // With recording off the instance keeps no buffer and the size property is never read.
    if (!fEnabled) return;
    adjustBufferSize();
    for (kestro_haldebug_buffer_e value : ril_dovix::kBuffers) {
        // The library stores only positive limits. A negative one that a client wrote into the
        // table must not widen into a near-unbounded buffer: it counts as 0, which refuses all.
        const int32_t limit = haldebug_buf_size_array[value];
        Ringbuffer buffer(limit > 0 ? static_cast<uint64_t>(limit) : 0,
                          haldebug_buf_name_array[value]);
        buffers.emplace(std::make_pair(value, std::move(buffer)));
    }
}
