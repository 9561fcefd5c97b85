/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Dumping every buffer to a descriptor: HalDebug::dump().

#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "HalDebug.h"
#include "buffer_lock.h"
#include "buffer_set.h"
#include "fd_write.h"

namespace {

constexpr char kBeginBanner[] = "========== Haldebug Begin Dump %s ==========\n";
constexpr char kEndBanner[] = "========== Haldebug End Dump %s ==========\n";

// Banners are formatted here; names of up to 468 bytes fit.
constexpr size_t kScratchSize = 512;

// Formats a banner for name and writes it as one item. A longer name, which only a client that
// rewrote the name table can give, is formatted on the heap instead, so that the banner is never
// cut short.
void writeBanner(int fd, const char* format, const std::string& name) {
    char scratch[kScratchSize];
    const int length = snprintf(scratch, sizeof(scratch), format, name.c_str());
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof(scratch)) {
        ril_dovix::writeDumpItem(fd, scratch, static_cast<size_t>(length));
        return;
    }
    std::string banner(static_cast<size_t>(length) + 1, '\0');
    // The same text again, into room for all of it: the length is already known.
    (void)snprintf(&banner[0], banner.size(), format, name.c_str());
    ril_dovix::writeDumpItem(fd, banner.data(), static_cast<size_t>(length));
}

}  // namespace

int HalDebug::dump(int fd) {
    // General first, then Priority; a value without a buffer is passed over.
    for (kestro_haldebug_buffer_e index : ril_dovix::kBuffers) {
        const ril_dovix::FoundBuffer found =
                ril_dovix::findBuffer(this, buffers, bufferLocks, index);
        if (found.buffer == nullptr) continue;

        // The whole section is written under the buffer's mutex: no line enters or leaves
        // between its banners. Lines go out straight from where they are stored.
        const ril_dovix::BufferLock lock(found);
        // The process-wide instance may have ended while this thread waited: then nothing more.
        const Ringbuffer* const buffer = found.liveBuffer();
        if (buffer == nullptr) continue;
        writeBanner(fd, kBeginBanner, buffer->name);
        for (const std::string& line : buffer->getData()) {
            ril_dovix::writeDumpItem(fd, line.data(), line.size());
        }
        writeBanner(fd, kEndBanner, buffer->name);
    }
    // No mutex is held while the descriptor is flushed.
    return fsync(fd);
}
