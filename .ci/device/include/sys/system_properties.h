/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Stand-in for the C library's system-property header, which the platform's cutils/properties.h
// includes for the two sizes below. Only the sizes: glibc has no property store.

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
