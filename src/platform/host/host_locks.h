/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The host layer's locks, safe across fork().

#include <mutex>

namespace ril_dovix_host {

// Guards the property store.
std::mutex& propertyStoreLock();
// Guards the log sink and serialises its calls.
std::mutex& logSinkLock();

}  // namespace ril_dovix_host
