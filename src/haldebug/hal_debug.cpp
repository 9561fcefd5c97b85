/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The start-up, the process-wide instance's first use and the constructor.

#include <string.h>

#include <mutex>
#include <utility>

#include "../platform/radio_log.h"
#include "HalDebug.h"
#include "buffer_set.h"
#include "instance_life.h"
#include "published_instance.h"

namespace {

constexpr char kEnableProperty[] = "persist.vendor.radio.haldebug";
constexpr char kDisableValue[] = "disable";

}  // namespace

// Both are constant-initialised: loading the library runs no code.
bool HalDebug::fEnabled = true;
std::once_flag HalDebug::initFlag;

HalDebug& HalDebug::getInstance() {
    HalDebug* const built = ril_dovix::gPublished.instance.load(std::memory_order_acquire);
    // With the published pointer, getInstance() after the first call takes no lock and no guard:
    // docs/performance.md, "What each cache saves".
    if (__builtin_expect(built != nullptr, 1)) return *built;

    // Only the first calls get here. The start-up settles fEnabled before the constructor reads
    // it; the instance is built once, and published before any caller gets it.
    std::call_once(initFlag, &HalDebug::initSingleton);
    return ril_dovix::InstanceLife::instance();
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
    for (kestro_haldebug_buffer_e value : ril_dovix::kBuffers) {
        // The library stores only positive limits. A negative one that a client wrote into the
        // table must not widen into a near-unbounded buffer: it counts as 0, which refuses all.
        const int32_t limit = haldebug_buf_size_array[value];
        Ringbuffer buffer(limit > 0 ? static_cast<uint64_t>(limit) : 0,
                          haldebug_buf_name_array[value]);
        buffers.emplace(std::make_pair(value, std::move(buffer)));
    }
}
