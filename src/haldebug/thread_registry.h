/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The registry that owns every recording thread's record.

#include <stddef.h>

#include "thread_record.h"

namespace ril_dovix {

// At most this many threads hold a record at once; a thread beyond them records per call (the
// same lines, each built and released within its call). The records are static storage of the
// library, 192 bytes each (48 KiB in all), touched only as threads come.
constexpr size_t kMaxThreadRecords = 256;

// The life of a record:
//
// - Made: a thread's first line frees the records of threads that no longer exist, then takes a
//   free record from the registry's static array and formats its thread id. Thread-local storage
//   holds only a constant-initialised pointer to it (ThreadSlot), so a thread that never records
//   costs nothing, and nothing that the C library does with a dead thread's stack or
//   thread-local block can reach the registry.
// - Thread exit: runs no code of the library, so that no exit can run in an unmapped library. The
//   record and its spare wait until a later thread's first line finds the thread gone, or until
//   exit or unload: at most kMaxThreadRecords records, each with its spare.
// - Fork: the child keeps the forking thread's record, with its id formatted again (the child's
//   thread has another), and frees every other record and its spare: their threads do not exist
//   in the child. The spare of a thread that the fork caught inside a call may be halfway
//   through a change; it is dropped, not released, so the child may leak that one line's worth.
// - Process exit and unload: after the instance's buffers end, the release marks every record
//   ended and releases its spare. Records are never returned to the heap: they live as long as
//   the library's mapping, so that a thread still recording while the process exits finds its
//   record valid.
//
// Per thread the heap holds at most the spare's element and its string: about 350 bytes.

// Creates the registry, and so its fork handlers and release at exit or unload, if no thread has
// yet. The process-wide instance calls this before it registers its own end, so that its
// buffers end before the spares are released.
void startThreadRegistry();

// What thread-local storage holds for the library: a pointer to the thread's record, null before
// its first line and while it records per call, and a count of its debug() calls in progress.
// A __thread object rather than a thread_local: constant-initialised, it needs no wrapper call
// where another file reads it, so recording reads it inline (bench/count_instructions.sh: 380
// instructions a call against 386 through a call). A new thread's block starts at zero, whatever
// the C library hands it, and the registry never reaches a block but the caller's own.
// The slot fills a cache line of its own wherever the loader puts the block: for a library loaded
// with dlopen(), glibc makes each thread's block on the heap, where a small one shares its line
// with whatever the thread or another one allocated beside it, and the slot is written twice a
// call (bench/tls_placement.cpp shows where the blocks land).
struct alignas(kCacheLineBytes) ThreadSlot {
    ThreadRecord* record;
    // The calls in progress, counted from -1 once the thread has a record: -1 outside debug(), 0
    // in its outermost call, more in a call that a signal handler nested in it. So one test,
    // "0 after the increment", finds the common case: a thread with a record, outermost. Only
    // that call uses the spare, so a nested call neither takes the spare from under the outer one
    // nor stores one over it. A thread without a record yet counts from 0 and so takes the slow
    // way (enterSlowly()); one that records per call for good (it found no record) holds
    // kPerCallCalls more, so its count is never 0.
    int calls;
};
constexpr int kPerCallCalls = 1 << 20;
extern __thread ThreadSlot tSlot;

// For a call that is not the outermost of a thread with a record: takes a record on the thread's
// first line and returns it, counting the call as the outermost; null when the call records per
// call (nested, or the thread has no record).
ThreadRecord* enterSlowly();

}  // namespace ril_dovix
