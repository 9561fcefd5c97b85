/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <string.h>

#include <mutex>
#include <utility>

#include "../platform/radio_log.h"
#include "HalDebug.h"
#include "published_instance.h"

namespace {

constexpr char kEnableProperty[] = "persist.vendor.radio.haldebug";
constexpr char kDisableValue[] = "disable";

}  // namespace

// Both are constant-initialised: loading the library runs no code.
bool HalDebug::fEnabled = true;
std::once_flag HalDebug::initFlag;

namespace ril_dovix {
PublishedInstance gPublished;
}  // namespace ril_dovix

HalDebug& HalDebug::getInstance() {
    HalDebug* const built = ril_dovix::gPublished.instance.load(std::memory_order_acquire);
    if (__builtin_expect(built != nullptr, 1)) return *built;

    // Only the first calls get here. The start-up settles fEnabled before the constructor reads
    // it; the instance is built once, and published before any caller gets it.
    std::call_once(initFlag, &HalDebug::initSingleton);

    // bufferLocks[0] and bufferLocks[1] are neighbours at the start of the instance. The lead
    // bytes put the second at the start of a cache line, and so each mutex on a line of its own:
    // threads recording into different buffers then never contend for one line.
    constexpr size_t kLeadBytes =
            ril_dovix::kCacheLineBytes - sizeof(std::mutex) % ril_dovix::kCacheLineBytes;
    struct alignas(ril_dovix::kCacheLineBytes) PlacedInstance {
        char lead[kLeadBytes];
        HalDebug instance;

        PlacedInstance() {
            ril_dovix::PublishedInstance& published = ril_dovix::gPublished;
            for (int32_t index : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
                const auto it = instance.buffers.find(static_cast<kestro_haldebug_buffer_e>(index));
                published.buffers[index] = it == instance.buffers.end() ? nullptr : &it->second;
            }
            published.instance.store(&instance, std::memory_order_release);
        }
        ~PlacedInstance() {
            ril_dovix::gPublished.instance.store(nullptr, std::memory_order_relaxed);
        }
    };
    static PlacedInstance placed;
    return placed.instance;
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
