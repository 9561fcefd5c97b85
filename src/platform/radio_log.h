/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The library's one way to report: an error entry in the radio log.

#include "platform.h"

// Writes one entry to the radio log at error priority under the tag "RIL". The result is not
// read: a lost entry changes nothing in the library. The log must not call back into the library,
// since entries are written while a buffer's mutex is held.
#define RIL_LOGE(...) \
    ((void)__android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL", __VA_ARGS__))
