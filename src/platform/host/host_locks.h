/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The host layer's locks, safe across fork().

#include <mutex>

#include "../thread_annotations.h"

namespace ril_dovix_host {

// Guards the property store.
std::mutex& propertyStoreLock() noexcept;
// Guards the log sink and serialises its calls.
std::mutex& logSinkLock() noexcept;

}  // namespace ril_dovix_host
