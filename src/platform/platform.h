/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The one switch between the device's platform libraries and the host layer. On a device the
// radio log comes from liblog and the property store from libcutils; on a host both come from
// libril_dovix_host, which declares the same functions. RIL_DOVIX_DEVICE_PLATFORM selects the
// device's libraries off Android too, for a build against their headers on a host.

#if defined(__ANDROID__) || defined(RIL_DOVIX_DEVICE_PLATFORM)
#include <cutils/properties.h>
#include <log/log.h>
#else
#include "host/log.h"
#include "host/properties.h"
#endif

// The values that the library passes and the size of the property buffer it hands in.
static_assert(LOG_ID_RADIO == 1, "the radio log is log buffer 1");
static_assert(ANDROID_LOG_ERROR == 6, "error priority is 6");
static_assert(PROPERTY_VALUE_MAX == 92, "a property value takes at most 92 bytes");
