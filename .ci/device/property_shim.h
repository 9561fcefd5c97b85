/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A property store for the device-branch check: the platform's libcutils on a host exports no
// property_get, so libproperty_shim.so gives it, with a setter for the check program.

#ifdef __cplusplus
extern "C" {
#endif

// Sets key to value (both shorter than PROPERTY_VALUE_MAX). Returns 0, or -1 when the value is
// too long or the store, of a few keys, is full.
int shim_property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
