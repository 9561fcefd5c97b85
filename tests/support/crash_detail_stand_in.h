/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A stand-in for the C library's crash detail functions (Android 15 and later), for host tests. A
// program linked with it exports the four functions, so that libril_dovix finds them through its
// run-time look-up, as on a device; the registrations are kept in a table at a known address,
// which a test playing the crash dumper reads out of a stopped child.

#include <stddef.h>

extern "C" {

// One registration, as the crash dumper finds it.
struct StandInCrashDetail {
    const void* name;
    size_t name_size;
    const void* data;
    size_t data_size;
    int in_use;
};

inline constexpr int kStandInDetailSlots = 8;
extern StandInCrashDetail ril_dovix_stand_in_details[kStandInDetailSlots];

// Where replace_data makes its process crash (SIGSEGV), to play a stop at that instant: before
// its stores, between them (with either store first), or never.
enum StandInCrashPoint {
    kStandInNoCrash = 0,
    kStandInCrashBeforeStores = 1,
    kStandInCrashAfterDataStore = 2,
    kStandInCrashAfterSizeStore = 3,
};
struct StandInCrashPlan {
    int point;       // A StandInCrashPoint.
    long countdown;  // The call of replace_data that crashes: 1 is the next one.
};
extern StandInCrashPlan ril_dovix_stand_in_crash_plan;

}  // extern "C"
