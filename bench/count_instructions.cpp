/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fills both buffers, then records the number of lines given as the one argument into the general
// buffer. Run under an instruction counter once with N and once with 0: the difference divided by
// N is the cost of one call at steady state (bench/count_instructions.sh does this).

#include <stdlib.h>

#include "bench_message.h"

int main(int argc, char** argv) {
    const long calls = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
    HalDebug& log = HalDebug::getInstance();
    ril_dovix_bench::fillBuffers(log);
    for (long i = 0; i < calls; ++i) log.debug(ril_dovix_bench::kMessage, HALDEBUG_BUF_GENERAL);
    return 0;
}
