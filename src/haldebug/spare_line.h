/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <list>
#include <string>

namespace ril_dovix {

// Each thread keeps the list element of a line that its last append evicted, and builds its next
// line in it: in the steady state of a full buffer, where every append evicts about one line,
// recording then allocates and releases nothing. The element is released when the thread exits.

// The calling thread's spare: a list that holds at most one element. Created on the thread's
// first call; null when the thread cannot have one (then lines are allocated and released as
// usual). Owned by the thread and released when it exits.
std::list<std::string>* threadSpare();

}  // namespace ril_dovix
