/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <sys/types.h>

namespace ril_dovix {

// The calling thread's kernel id, as gettid() returns it. Cached per thread after the first call;
// a fork handler clears the cache of the one thread that survives into the child.
pid_t currentThreadId();

}  // namespace ril_dovix
