/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fills both buffers, then records the number of lines given as the one argument into the general
// buffer. Run under an instruction counter once with N and once with 0: the difference divided by
// N is the cost of one call at steady state (bench/count_instructions.sh does this). Built as
// ril_dovix_count_instructions_crash_detail, with the crash details on.

#include <stdlib.h>

#include "bench_message.h"

#ifdef RIL_DOVIX_COUNT_WITH_CRASH_DETAIL
#include "host/properties.h"
#include "support/crash_detail_stand_in.h"
#endif

int main(int argc, char** argv) {
    const long calls = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
#ifdef RIL_DOVIX_COUNT_WITH_CRASH_DETAIL
    // Built with the crash detail functions' stand-in: each line also goes into its window.
    property_set("persist.vendor.radio.haldebug.crashdetail", "on");
#endif
    HalDebug& log = HalDebug::getInstance();
    ril_dovix_bench::fillBuffers(log);
    for (long i = 0; i < calls; ++i) log.debug(ril_dovix_bench::kMessage, HALDEBUG_BUF_GENERAL);
#ifdef RIL_DOVIX_COUNT_WITH_CRASH_DETAIL
    // Fails where the library did not find the stand-in, or did not register.
    if (!ril_dovix_stand_in_details[0].in_use || !ril_dovix_stand_in_details[1].in_use) return 1;
#endif
    return 0;
}
