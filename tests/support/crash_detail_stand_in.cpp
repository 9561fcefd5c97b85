/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The crash detail stand-in: a fixed table and the four functions over it.

#include "support/crash_detail_stand_in.h"

#include <signal.h>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

// Declared with C linkage in the header; defined here, exported.
__attribute__((visibility("default")))
StandInCrashDetail ril_dovix_stand_in_details[kStandInDetailSlots] = {};
__attribute__((visibility("default"))) StandInCrashPlan ril_dovix_stand_in_crash_plan = {};

namespace {

// A plain store the compiler keeps where it is written: the crash dumper reads what was stored.
template <typename T>
void storeNow(T* field, T value) {
    *static_cast<volatile T*>(field) = value;
}

[[maybe_unused]] bool crashesHere(int point) {
    return ril_dovix_stand_in_crash_plan.point == point &&
           ril_dovix_stand_in_crash_plan.countdown == 0;
}

}  // namespace

// The detail type of the C library is opaque to its callers; here it is a table slot.
STAND_IN_EXPORT void* android_crash_detail_register(const void* name, size_t name_size,
                                                    const void* data, size_t data_size) {
    for (StandInCrashDetail& slot : ril_dovix_stand_in_details) {
        if (slot.in_use) continue;
        slot.name = name;
        slot.name_size = name_size;
        slot.data = data;
        slot.data_size = data_size;
        slot.in_use = 1;
        return &slot;
    }
    return nullptr;
}

STAND_IN_EXPORT void android_crash_detail_unregister(void* detail) {
    auto* slot = static_cast<StandInCrashDetail*>(detail);
    slot->in_use = 0;
    slot->data = nullptr;
    slot->data_size = 0;
}

namespace {

// replace_data() with a crash planned: counts down the calls, crashes at the planned one.
[[maybe_unused]] __attribute__((noinline)) void replaceWithPlan(StandInCrashDetail* slot,
                                                                const void* data, size_t data_size) {
    --ril_dovix_stand_in_crash_plan.countdown;
    if (crashesHere(kStandInCrashBeforeStores)) raise(SIGSEGV);
    if (crashesHere(kStandInCrashAfterSizeStore)) {
        storeNow(&slot->data_size, data_size);
        raise(SIGSEGV);
    }
    storeNow(&slot->data, data);
    if (crashesHere(kStandInCrashAfterDataStore)) raise(SIGSEGV);
    storeNow(&slot->data_size, data_size);
}

}  // namespace

// Without a plan, as the C library's: two plain stores. Built for the benchmarks with
// STAND_IN_WITHOUT_PLAN, it is those two stores alone, as the C library's, so that the
// instructions counted are the ones a device runs.
STAND_IN_EXPORT void android_crash_detail_replace_data(void* detail, const void* data,
                                                       size_t data_size) {
    auto* slot = static_cast<StandInCrashDetail*>(detail);
#ifndef STAND_IN_WITHOUT_PLAN
    if (__builtin_expect(ril_dovix_stand_in_crash_plan.point != kStandInNoCrash, 0)) {
        replaceWithPlan(slot, data, data_size);
        return;
    }
#endif
    storeNow(&slot->data, data);
    storeNow(&slot->data_size, data_size);
}

STAND_IN_EXPORT void android_crash_detail_replace_name(void* detail, const void* name,
                                                       size_t name_size) {
    auto* slot = static_cast<StandInCrashDetail*>(detail);
    storeNow(&slot->name, name);
    storeNow(&slot->name_size, name_size);
}
