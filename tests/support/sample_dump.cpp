/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/sample_dump.h"

#include "HalDebug.h"
#include "support/dump_text.h"

namespace ril_dovix_test {

std::string RecordSampleDump() {
    HalDebug& hal = HalDebug::getInstance();
    hal.debug("first general line", HALDEBUG_BUF_GENERAL);
    hal.debug(std::string(300, 'g').c_str(), HALDEBUG_BUF_GENERAL);
    hal.debug("last general line", HALDEBUG_BUF_GENERAL);
    hal.debug("a priority line", HALDEBUG_BUF_PRIORITY);
    hal.debug(std::string(1200, 'p').c_str(), HALDEBUG_BUF_PRIORITY);
    return DumpText(hal);
}

}  // namespace ril_dovix_test
