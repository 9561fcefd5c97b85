/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Writing one dump item whole.

#include "fd_write.h"

#include <errno.h>
#include <unistd.h>

#include "../platform/radio_log.h"

namespace ril_dovix {

void writeDumpItem(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            RIL_LOGE("Failed to dump fd: %d", fd);
            return;
        }
        // A write that takes nothing makes no progress; retrying it could spin forever.
        if (written == 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace ril_dovix
