/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Finding a buffer without a lock, and holding its mutex.

#include <sched.h>

#include <map>
#include <mutex>

#include "../platform/thread_annotations.h"
#include "HalDebug.h"
#include "buffer_set.h"
#include "published_instance.h"

namespace ril_dovix {

// Stands for "one buffer's mutex is held". Every BufferLock acquires it together with its mutex,
// so that the thread-safety analysis rejects a scope, or a function marked EXCLUDES(gAnyBuffer),
// that would take a second buffer's mutex while one is held: a dump and a recorder could
// otherwise deadlock. Declared only: it is never used as an object.
struct CAPABILITY("buffer mutex") AnyBufferMutex {};
extern AnyBufferMutex gAnyBuffer;

// A buffer of an instance as debug() and dump() find it without a lock, with its mutex. For the
// process-wide instance, slot is where its pointer is published, read again under the mutex
// since the instance may end while they wait; another instance's buffers live as long as it, so
// its slot is null.
struct FoundBuffer {
    Ringbuffer* buffer = nullptr;  // Null: the instance holds no buffer for the value.
    std::atomic<Ringbuffer*>* slot = nullptr;
    std::mutex* mutex = nullptr;

    // The buffer, or null when the instance has ended.
    Ringbuffer* liveBuffer() const REQUIRES(mutex) {
        return slot == nullptr ? buffer : slot->load(std::memory_order_relaxed);
    }
};

// The buffer of value in an instance whose map is buffers and whose mutexes are locks.
inline FoundBuffer findBuffer(const HalDebug* instance,
                              std::map<kestro_haldebug_buffer_e, Ringbuffer>& buffers,
                              std::mutex (&locks)[kBufferCount], kestro_haldebug_buffer_e value) {
    FoundBuffer found;
    if (!isBufferValue(value)) return found;
    found.mutex = &locks[value];
    if (instance == gPublished.instance.load(std::memory_order_acquire)) {
        found.slot = &gPublished.buffers[value];
        found.buffer = found.slot->load(std::memory_order_relaxed);
    } else {
        const auto it = buffers.find(value);
        if (it != buffers.end()) found.buffer = &it->second;
    }
    return found;
}

// Tells the processor that this is a wait loop; nothing where it has no such hint.
inline void relaxWhileWaiting() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// Whether mutex looks free: a relaxed read of its state word, which writes nothing, so that a
// waiter that reads it leaves the holder the cache line that its unlock writes. Both C libraries
// the library runs on keep a plain mutex's state in its first word, 0 when unlocked. Only a hint:
// the caller takes the mutex with try_lock() or lock() whatever it reads, so a layout that reads
// otherwise only makes a waiter sleep sooner or try in vain.
inline bool looksFree(std::mutex& mutex) {
    static_assert(sizeof(*mutex.native_handle()) >= sizeof(int), "a state word to read");
    return __atomic_load_n(reinterpret_cast<int*>(mutex.native_handle()), __ATOMIC_RELAXED) == 0;
}

// Holds a found buffer's mutex for its scope. A waiter that finds the mutex held waits in three
// steps, looking at the mutex (looksFree()) and trying it only when it looks free:
// - a few looks with pause hints between them, for a holder about to let go (recording holds the
//   mutex for a few pointer updates);
// - then kYieldLooks looks, each after giving up its CPU (sched_yield()) once, twice, four times,
//   then kMaxYields times: the more waiters and the longer they wait, the less often each looks,
//   which leaves the holder alone long enough to record several lines with the mutex, the
//   buffer's header and its newest element in its own cache, rather than handing them to another
//   CPU on every line; and a waiter that does not sleep makes the holder's unlock no system call;
// - then it sleeps in the kernel (lock()).
// Against trying 50 times with a hint between, and other waits: docs/performance.md, "Waiting for
// a buffer".
class SCOPED_CAPABILITY BufferLock {
  public:
    explicit BufferLock(const FoundBuffer& found) ACQUIRE(found.mutex, gAnyBuffer)
        : mutex_(*found.mutex) {
        if (__builtin_expect(mutex_.try_lock(), 1)) return;
        constexpr int kPauseLooks = 4;  // after 1, 2, 4 and 8 hints: 15 in all, 0.4 us here
        constexpr int kYieldLooks = 12;
        constexpr int kMaxYields = 8;  // 79 yields in all before the waiter sleeps
        int pauses = 1;
        for (int look = 0; look < kPauseLooks; ++look, pauses *= 2) {
            for (int pause = 0; pause < pauses; ++pause) relaxWhileWaiting();
            if (looksFree(mutex_) && mutex_.try_lock()) return;
        }
        int yields = 1;
        for (int look = 0; look < kYieldLooks; ++look) {
            for (int yield = 0; yield < yields; ++yield) sched_yield();
            if (looksFree(mutex_) && mutex_.try_lock()) return;
            if (yields < kMaxYields) yields *= 2;
        }
        mutex_.lock();
    }
    ~BufferLock() RELEASE() { mutex_.unlock(); }

    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

  private:
    std::mutex& mutex_;
};

}  // namespace ril_dovix
