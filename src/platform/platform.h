/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The one switch between the device's platform libraries and the host layer. On a device the
// radio log comes from liblog and the property store from libcutils; on a host both come from
// libril_dovix_host, which declares the same functions.

#if defined(__ANDROID__)
#include <cutils/properties.h>
#include <log/log.h>
#else
#include "host/log.h"
#include "host/properties.h"
#endif
