/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <string>
#include <vector>

#include "support/property_keys.h"

namespace ril_dovix_test {

// A test program that links support/property_reads.cpp defines property_get itself. Its
// definition wins over the host layer's for every caller in the process, libril_dovix included;
// it records the key of each read and forwards to the host layer's store.

// The keys read so far in this process, in the order the reads returned.
std::vector<std::string> PropertyReads();

// The number of reads of key so far.
int PropertyReadCount(const std::string& key);

// Makes every later read of key sleep this long before it returns, to widen races on start-up.
void DelayPropertyReads(const std::string& key, int milliseconds);

}  // namespace ril_dovix_test
