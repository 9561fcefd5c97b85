/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The buffers' newest lines as crash details: blocks of memory that the C library names for its
// crash dumper, which copies them into the crash report. Where the C library has no such
// function, nothing is registered and recording pays one branch.

#include <stdint.h>

#include <string>

#include "HalDebug.h"
#include "buffer_lock.h"
#include "buffer_set.h"
#include "crash_window.h"
#include "published_instance.h"
#include "thread_record.h"

namespace ril_dovix {

// The window of each buffer of the process-wide instance that has a crash detail, or null. Set
// before the instance is published, cleared at its end under the buffer's mutex; read under it.
// Both are hidden, so that recording reads them straight rather than through an address table.
extern __attribute__((visibility("hidden"))) CrashWindow* gCrashWindows[kBufferCount];
// Whether any buffer ever had a crash detail in this process: set with gCrashWindows, never
// cleared, so that recording where there is none pays one test of one byte.
extern __attribute__((visibility("hidden"))) bool gCrashDetailsOn;

// Registers the crash detail of the buffer under value, named after the library and name, with
// room for min(CrashWindow::kMaxBytes, limit) bytes, if the C library has the function and the
// device allows it (crashDetailsAllowed()). Called once per buffer, before the instance is
// published. The look-up and the property reads happen on the first call only.
void startCrashDetail(kestro_haldebug_buffer_e value, const std::string& name, uint64_t limit);

// Unregisters the buffer's crash detail, at the end of the process-wide instance: nothing the
// crash dumper is told of may point into an unloaded library. With the buffer's mutex held, or
// when it was not free in time (its holder is a dump, which leaves the window alone, or this
// thread's own interrupted call, which never goes on).
void endCrashDetail(kestro_haldebug_buffer_e value);

// For debug(), after an append into found (stored is its lines, pending the list that held the
// new line), with the buffer's mutex held: shows the new line in the buffer's crash detail. Where
// no crash detail was ever registered, recording pays one test and branch. Only the process-wide
// instance's buffers have one; an append that refused the line leaves it in pending.
inline void noteAppend(const FoundBuffer& found, const StoredLines& pending,
                       const StoredLines& stored) REQUIRES(found.mutex) {
    if (__builtin_expect(!gCrashDetailsOn, 1)) return;
    if (found.slot == nullptr) return;
    // Indexed by the slot, which stays in a register across the append, rather than by the
    // buffer's value, which would be kept on the stack for this alone.
    CrashWindow* const window = gCrashWindows[found.slot - gPublished.buffers];
    if (window != nullptr && pending.empty()) {
        const std::string& line = stored.back();
        window->append(line.data(), line.size());
    }
}

}  // namespace ril_dovix
