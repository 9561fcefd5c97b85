/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <stdlib.h>

namespace ril_dovix_test {

// An unsigned knob from the environment, or fallback when it is unset or not a number.
inline unsigned long EnvKnob(const char* name, unsigned long fallback) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const unsigned long parsed = strtoul(value, &end, 10);
    return *end == '\0' ? parsed : fallback;
}

}  // namespace ril_dovix_test
