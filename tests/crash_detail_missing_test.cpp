/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Where the C library has no crash detail functions: this program does not export them. It loads
// their stand-in with RTLD_LOCAL, where the library's run-time look-up cannot find it, and shows
// that nothing is registered there, that the switch and ro.debuggable are not even read, and that
// recording and dumping go on as ever.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/crash_detail_stand_in.h"
#include "support/dump_text.h"
#include "support/property_reads.h"

namespace {

using namespace ril_dovix_test;

TEST(CrashDetailMissing, nothing_is_registered_and_nothing_more_is_read) {
    RunInChild([] {
        void* standIn = dlopen(RIL_DOVIX_STAND_IN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, standIn) << dlerror();
        const auto* table = static_cast<const StandInCrashDetail*>(
                dlsym(standIn, "ril_dovix_stand_in_details"));
        ASSERT_NE(nullptr, table);
        ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "android_crash_detail_register"));
        ASSERT_EQ(0, property_set("persist.vendor.radio.haldebug.crashdetail", "on"));
        ASSERT_EQ(0, property_set("ro.debuggable", "1"));

        HalDebug& hal = HalDebug::getInstance();
        hal.debug("recorded as ever", HALDEBUG_BUF_GENERAL);
        for (int slot = 0; slot < kStandInDetailSlots; ++slot) EXPECT_EQ(0, table[slot].in_use);
        const std::vector<std::string> reads = {kEnableProperty, kSizeProperty};
        EXPECT_EQ(reads, PropertyReads());
        EXPECT_NE(std::string::npos, DumpText(hal).find("] recorded as ever\n"));
    });
}

}  // namespace
