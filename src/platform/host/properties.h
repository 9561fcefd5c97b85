/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Host stand-in for the device's system-property store: an in-process, thread-safe key-value map.

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_VALUE_MAX 92

// Copies the value of key, or default_value when key is unset, into value, a buffer of
// PROPERTY_VALUE_MAX bytes. The result is zero-terminated and cut to PROPERTY_VALUE_MAX - 1 bytes.
// Returns its length.
__attribute__((visibility("default"))) int property_get(const char* key, char* value,
                                                        const char* default_value);

// Sets key to value. A value of PROPERTY_VALUE_MAX bytes or more is refused: returns -1 and the
// store is unchanged. Returns 0 on success.
__attribute__((visibility("default"))) int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
