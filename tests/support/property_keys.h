/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

namespace ril_dovix_test {

// The system properties that the library reads on its first getInstance().
inline constexpr char kEnableProperty[] = "persist.vendor.radio.haldebug";
inline constexpr char kSizeProperty[] = "persist.vendor.radio.haldebug.bufsize";

}  // namespace ril_dovix_test
