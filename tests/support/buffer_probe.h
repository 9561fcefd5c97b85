/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <stddef.h>

#include "HalDebug.h"

namespace ril_dovix_test {

// Fails the current test unless the buffer of hal under buffer exists and its limit is exactly
// limit bytes: a recorded line of limit + 1 bytes is refused with the radio log's report, one of
// exactly limit bytes is taken. A limit too small for the stamp and thread id of a line is shown
// by the refusal alone. The probe captures the reports in a LogCapture of its own, nested in any
// that is alive. The probe's lines evict what the buffer held.
void ExpectBufferLimit(HalDebug& hal, kestro_haldebug_buffer_e buffer, size_t limit);

// Fails the current test unless hal has no buffer under buffer: even a line far over any limit
// goes without a report.
void ExpectNoBuffer(HalDebug& hal, kestro_haldebug_buffer_e buffer);

}  // namespace ril_dovix_test
