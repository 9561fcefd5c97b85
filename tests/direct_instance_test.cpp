/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/buffer_probe.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/property_reads.h"

// HalDebug objects that a client builds with the constructor, beside the process-wide instance.
// Every case starts from the state at load, so each runs in a child process of its own.

namespace {

using ril_dovix_test::expectBufferLimit;
using ril_dovix_test::expectNoBuffer;
using ril_dovix_test::kEnableProperty;
using ril_dovix_test::kSizeProperty;
using ril_dovix_test::propertyReadCount;
using ril_dovix_test::RunInChild;

TEST(DirectInstance, built_before_getInstance_records_whatever_the_enable_property_says) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kEnableProperty, "disable"));
        ril_dovix_test::LogCapture log;
        HalDebug early;
        EXPECT_EQ(std::vector<std::string>{}, log.texts());
        EXPECT_TRUE(HalDebug::fEnabled);
        EXPECT_EQ(0, propertyReadCount(kEnableProperty));
        EXPECT_EQ(1, propertyReadCount(kSizeProperty));

        expectBufferLimit(early, HALDEBUG_BUF_GENERAL, 262144);
        expectBufferLimit(early, HALDEBUG_BUF_PRIORITY, 8192);

        EXPECT_NE(&early, &HalDebug::getInstance());
        EXPECT_EQ(std::vector<std::string>{"HalDebug disabled."}, log.texts());
        EXPECT_FALSE(HalDebug::fEnabled);
        EXPECT_EQ(1, propertyReadCount(kEnableProperty));
        EXPECT_EQ(1, propertyReadCount(kSizeProperty));
        expectNoBuffer(HalDebug::getInstance(), HALDEBUG_BUF_GENERAL);
        // early keeps its buffers, but every debug() now drops its message: fEnabled is shared.
        expectNoBuffer(early, HALDEBUG_BUF_GENERAL);

        // Built now, it sees recording off: no buffer, and the size property is left unread.
        const int sizeReads = propertyReadCount(kSizeProperty);
        HalDebug late;
        EXPECT_EQ(sizeReads, propertyReadCount(kSizeProperty));
        expectNoBuffer(late, HALDEBUG_BUF_GENERAL);
        expectNoBuffer(late, HALDEBUG_BUF_PRIORITY);
    });
}

TEST(DirectInstance, rereads_the_size_property_and_leaves_the_instance_alone) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        EXPECT_EQ(1, propertyReadCount(kSizeProperty));

        ASSERT_EQ(0, property_set(kSizeProperty, "2"));
        HalDebug direct;
        EXPECT_EQ(2, propertyReadCount(kSizeProperty));
        EXPECT_EQ(2048, haldebug_buf_size_array[HALDEBUG_BUF_GENERAL]);
        EXPECT_EQ(2048, haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY]);
        expectBufferLimit(direct, HALDEBUG_BUF_GENERAL, 2048);
        expectBufferLimit(direct, HALDEBUG_BUF_PRIORITY, 2048);
        expectBufferLimit(instance, HALDEBUG_BUF_GENERAL, 262144);
        expectBufferLimit(instance, HALDEBUG_BUF_PRIORITY, 8192);
        EXPECT_EQ(&instance, &HalDebug::getInstance());
    });
}

TEST(DirectInstance, takes_limits_and_names_from_the_table_when_built) {
    RunInChild([] {
        static const char kFirst[] = "First Buffer";
        static const char kSecond[] = "Second Buffer";
        haldebug_buf_size_array[HALDEBUG_BUF_GENERAL] = 3000;
        haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY] = 4000;
        haldebug_buf_name_array[HALDEBUG_BUF_GENERAL] = kFirst;
        haldebug_buf_name_array[HALDEBUG_BUF_PRIORITY] = kSecond;
        HalDebug hal;

        // Later changes to the table do not reach a built buffer.
        static const char kOther[] = "Other Buffer";
        haldebug_buf_size_array[HALDEBUG_BUF_GENERAL] = 100;
        haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY] = 100;
        haldebug_buf_name_array[HALDEBUG_BUF_GENERAL] = kOther;
        haldebug_buf_name_array[HALDEBUG_BUF_PRIORITY] = kOther;

        expectBufferLimit(hal, HALDEBUG_BUF_GENERAL, 3000);
        expectBufferLimit(hal, HALDEBUG_BUF_PRIORITY, 4000);
        const std::string dump = ril_dovix_test::dumpText(hal);
        EXPECT_NE(std::string::npos, dump.find(" First Buffer "));
        EXPECT_NE(std::string::npos, dump.find(" Second Buffer "));
        EXPECT_EQ(std::string::npos, dump.find("Other"));
    });
}

// A client may write any value into the exported table. A negative limit must not widen into an
// unsigned one near 2^64, which would never evict: it counts as 0 and refuses every line.
TEST(DirectInstance, non_positive_table_limit_refuses_every_line) {
    for (int32_t limit : {int32_t{0}, int32_t{-1}, int32_t{-8192}, INT32_MIN}) {
        for (int index : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " at index " + std::to_string(index));
            RunInChild([limit, index] {
                haldebug_buf_size_array[index] = limit;
                HalDebug hal;
                const auto other = static_cast<kestro_haldebug_buffer_e>(1 - index);
                expectBufferLimit(hal, static_cast<kestro_haldebug_buffer_e>(index), 0);
                expectBufferLimit(hal, other, other == HALDEBUG_BUF_GENERAL ? 262144 : 8192);
            });
        }
    }
}

}  // namespace
