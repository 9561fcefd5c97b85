/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <string.h>

#include <utility>

#include "../platform/radio_log.h"
#include "HalDebug.h"

namespace {

constexpr char kEnableProperty[] = "persist.vendor.radio.haldebug";
constexpr char kDisableValue[] = "disable";

}  // namespace

// Both are constant-initialised: loading the library runs no code.
bool HalDebug::fEnabled = true;
std::once_flag HalDebug::initFlag;

HalDebug& HalDebug::getInstance() {
    // The start-up settles fEnabled before the constructor reads it. After the first call both
    // steps are a single acquire load each.
    std::call_once(initFlag, &HalDebug::initSingleton);
    static HalDebug instance;
    return instance;
}

void HalDebug::initSingleton() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kEnableProperty, value, "");
    // Only the exact, whole, lower-case value switches recording off.
    if (strcmp(value, kDisableValue) == 0) {
        fEnabled = false;
        RIL_LOGE("HalDebug disabled.");
    }
}

HalDebug::HalDebug() {
    // With recording off the instance keeps no buffer and the size property is never read.
    if (!fEnabled) return;
    adjustBufferSize();
    for (int32_t index : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
        const auto value = static_cast<kestro_haldebug_buffer_e>(index);
        // The library stores only positive limits. A negative one that a client wrote into the
        // table must not widen into a near-unbounded buffer: it counts as 0, which refuses all.
        const int32_t limit = haldebug_buf_size_array[index];
        Ringbuffer buffer(limit > 0 ? static_cast<uint64_t>(limit) : 0,
                          haldebug_buf_name_array[index]);
        buffers.emplace(std::make_pair(value, std::move(buffer)));
    }
}
