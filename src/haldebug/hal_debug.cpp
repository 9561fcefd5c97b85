/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <pthread.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "../platform/radio_log.h"
#include "../platform/thread_annotations.h"
#include "HalDebug.h"
#include "no_destructor.h"
#include "published_instance.h"
#include "thread_state.h"

namespace {

constexpr char kEnableProperty[] = "persist.vendor.radio.haldebug";
constexpr char kDisableValue[] = "disable";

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

    // bufferLocks[0] and bufferLocks[1] are neighbours at the start of the instance. The lead
    // bytes put the second at the start of a cache line, and so each mutex on a line of its own:
    // threads recording into different buffers then never contend for one line.
    constexpr size_t kLeadBytes =
            ril_dovix::kCacheLineBytes - sizeof(std::mutex) % ril_dovix::kCacheLineBytes;
    struct alignas(ril_dovix::kCacheLineBytes) PlacedInstance {
        char lead[kLeadBytes];
        HalDebug instance;
    };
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
            for (int32_t index : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
                const auto it = instance.buffers.find(static_cast<kestro_haldebug_buffer_e>(index));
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
            for (int32_t index : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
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
            placed->instance.bufferLocks[HALDEBUG_BUF_GENERAL].lock();   // NOLINT: see above.
            placed->instance.bufferLocks[HALDEBUG_BUF_PRIORITY].lock();  // NOLINT: see above.
        }
        static void unlockAfterFork() NO_THREAD_SAFETY_ANALYSIS {
            placed->instance.bufferLocks[HALDEBUG_BUF_PRIORITY].unlock();
            placed->instance.bufferLocks[HALDEBUG_BUF_GENERAL].unlock();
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
    for (int32_t index : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
        const auto value = static_cast<kestro_haldebug_buffer_e>(index);
        // The library stores only positive limits. A negative one that a client wrote into the
        // table must not widen into a near-unbounded buffer: it counts as 0, which refuses all.
        const int32_t limit = haldebug_buf_size_array[index];
        Ringbuffer buffer(limit > 0 ? static_cast<uint64_t>(limit) : 0,
                          haldebug_buf_name_array[index]);
        buffers.emplace(std::make_pair(value, std::move(buffer)));
    }
}
