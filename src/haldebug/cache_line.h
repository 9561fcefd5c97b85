/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The cache line size that the library lays its per-thread and per-buffer state out by.

#include <stddef.h>

namespace ril_dovix {

// 64 bytes on the x86-64 and ARM cores that the library runs on.
constexpr size_t kCacheLineBytes = 64;

}  // namespace ril_dovix
