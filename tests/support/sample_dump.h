/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <string>

namespace ril_dovix_test {

// Records five lines into the process-wide instance and returns the dump they make. Its items: 0
// Begin General, 1-3 its lines, 4 End General, 5 Begin Priority, 6-7 its lines, 8 End Priority.
std::string RecordSampleDump();

}  // namespace ril_dovix_test
