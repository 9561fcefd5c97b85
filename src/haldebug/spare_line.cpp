/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "spare_line.h"

#include <pthread.h>

#include <atomic>

namespace ril_dovix {
namespace {

using Spare = std::list<std::string>;

void releaseSpare(void* spare) {
    delete static_cast<Spare*>(spare);
}

// A thread-specific key rather than a thread_local object: its destructor runs at thread exit
// without pinning the library in memory. The key is deleted when the library is unloaded or the
// process exits, so that threads exiting later never call into unmapped code; a thread that
// records after that gets no spare and releases what it evicts, as without one. The state is
// plain data, still valid after the deleting destructor has run.
pthread_key_t gKey;
std::atomic<bool> gKeyUsable{false};

struct KeyOwner {
    KeyOwner() { gKeyUsable.store(pthread_key_create(&gKey, releaseSpare) == 0); }
    // Runs at exit or unload, in the thread that exits or unloads: its own spare goes with the
    // key. A spare of another thread that is still alive then stays allocated, one line each.
    ~KeyOwner() {
        if (!gKeyUsable.exchange(false)) return;
        releaseSpare(pthread_getspecific(gKey));
        pthread_setspecific(gKey, nullptr);
        pthread_key_delete(gKey);
    }
    KeyOwner(const KeyOwner&) = delete;
    KeyOwner& operator=(const KeyOwner&) = delete;
};

// Creates the key on first use rather than at load, so that loading the library runs no code.
bool keyUsable() {
    static const KeyOwner owner;
    return gKeyUsable.load(std::memory_order_relaxed);
}

}  // namespace

std::list<std::string>* threadSpare() {
    if (!keyUsable()) return nullptr;
    Spare* spare = static_cast<Spare*>(pthread_getspecific(gKey));
    if (__builtin_expect(spare != nullptr, 1)) return spare;
    spare = new Spare;
    if (pthread_setspecific(gKey, spare) != 0) {
        delete spare;
        return nullptr;
    }
    return spare;
}

}  // namespace ril_dovix
