/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Writing one dump item whole.

#include <stddef.h>

namespace ril_dovix {

// Writes one dump item to fd, whole: after a short write the rest follows, and a write
// interrupted by a signal is tried again. Any other failure reports "Failed to dump fd: %d" to the
// radio log once and gives up on the item. A descriptor that would block counts as failed, so
// that no caller spins while it holds a buffer's mutex. In the usual case this is one write.
void writeDumpItem(int fd, const char* data, size_t size);

}  // namespace ril_dovix
