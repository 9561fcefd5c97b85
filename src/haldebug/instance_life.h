/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The life of the process-wide instance: built on first use, published, ended at exit or unload.

#include "HalDebug.h"

namespace ril_dovix {

// At exit or unload the end waits this long for each buffer's mutex, 1 s at most for both.
constexpr int kEndWaitMillis = 500;

class InstanceLife {
  public:
    // The process-wide instance, built and published on the first call; the caller has run the
    // start-up. Never destroyed: threads that still record or dump while the process exits find
    // its mutexes valid. Its end, at exit or unload, releases its buffers' lines instead:
    //
    // - each buffer's published pointer is cleared and its lines released under its mutex, so
    //   that a thread recording or dumping at that moment either finishes first or finds the
    //   buffer gone;
    // - a buffer whose mutex is not free within kEndWaitMillis (a dump stuck on a reader that
    //   stopped reading, or the exiting thread's own interrupted call) is marked ended without
    //   its lines being released: they go with the process, and the holder goes on reading them;
    // - then the registry releases the threads' spares (thread_registry.h).
    static HalDebug& instance();

    InstanceLife(const InstanceLife&) = delete;
    InstanceLife& operator=(const InstanceLife&) = delete;

  private:
    explicit InstanceLife(HalDebug* instance);
    ~InstanceLife();

    // Fork handlers: both mutexes, in the order dump() takes them, so that the child finds its
    // buffers consistent and its mutexes free. A fork therefore waits for a dump section in
    // progress.
    static void lockBuffersForFork();
    static void unlockBuffersAfterFork();

    HalDebug* const instance_;
};

}  // namespace ril_dovix
