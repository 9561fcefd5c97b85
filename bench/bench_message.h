/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <HalDebug.h>
#include <stddef.h>

namespace ril_dovix_bench {

// A typical radio service message: 46 bytes, which makes recorded lines of about 80 bytes.
constexpr char kMessage[] = "[SUB0] onRequest SETUP_DATA_CALL token 4711 ok";
static_assert(sizeof(kMessage) - 1 == 46, "the benchmarks record 46-byte messages");

// About as many lines of kMessage as fill the general buffer at its default limit.
constexpr size_t kGeneralLines = 256 * 1024 / 80;

// Records enough lines into both buffers of log that each is full and evicts on every further
// line: the steady state of a long-running service.
inline void fillBuffers(HalDebug& log) {
    for (size_t i = 0; i < 2 * kGeneralLines; ++i) {
        log.debug(kMessage, HALDEBUG_BUF_GENERAL);
        log.debug(kMessage, HALDEBUG_BUF_PRIORITY);
    }
}

}  // namespace ril_dovix_bench
