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
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/property_reads.h"

// HalDebug objects that a client builds with the constructor, beside the process-wide instance.
// Every case starts from the state at load, so each runs in a child process of its own.

namespace {

using namespace ril_dovix_test;

TEST(DirectInstance, built_before_getInstance_records_whatever_the_enable_property_says) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kEnableProperty, "disable"));
        LogCapture log;
        HalDebug early;
        EXPECT_EQ(std::vector<std::string>{}, log.Texts());
        EXPECT_TRUE(HalDebug::fEnabled);
        EXPECT_EQ(0, PropertyReadCount(kEnableProperty));
        EXPECT_EQ(1, PropertyReadCount(kSizeProperty));

        ExpectBufferLimit(early, HALDEBUG_BUF_GENERAL, 262144);
        ExpectBufferLimit(early, HALDEBUG_BUF_PRIORITY, 8192);

        EXPECT_NE(&early, &HalDebug::getInstance());
        EXPECT_EQ(std::vector<std::string>{"HalDebug disabled."}, log.Texts());
        EXPECT_FALSE(HalDebug::fEnabled);
        EXPECT_EQ(1, PropertyReadCount(kEnableProperty));
        EXPECT_EQ(1, PropertyReadCount(kSizeProperty));
        ExpectNoBuffer(HalDebug::getInstance(), HALDEBUG_BUF_GENERAL);
        // early keeps its buffers, but every debug() now drops its message: fEnabled is shared.
        ExpectNoBuffer(early, HALDEBUG_BUF_GENERAL);

        // Built now, it sees recording off: no buffer, and the size property is left unread.
        const int sizeReads = PropertyReadCount(kSizeProperty);
        HalDebug late;
        EXPECT_EQ(sizeReads, PropertyReadCount(kSizeProperty));
        ExpectNoBuffer(late, HALDEBUG_BUF_GENERAL);
        ExpectNoBuffer(late, HALDEBUG_BUF_PRIORITY);
    });
}

TEST(DirectInstance, rereads_the_size_property_and_leaves_the_instance_alone) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        EXPECT_EQ(1, PropertyReadCount(kSizeProperty));

        ASSERT_EQ(0, property_set(kSizeProperty, "2"));
        HalDebug direct;
        EXPECT_EQ(2, PropertyReadCount(kSizeProperty));
        EXPECT_EQ(2048, haldebug_buf_size_array[HALDEBUG_BUF_GENERAL]);
        EXPECT_EQ(2048, haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY]);
        ExpectBufferLimit(direct, HALDEBUG_BUF_GENERAL, 2048);
        ExpectBufferLimit(direct, HALDEBUG_BUF_PRIORITY, 2048);
        ExpectBufferLimit(instance, HALDEBUG_BUF_GENERAL, 262144);
        ExpectBufferLimit(instance, HALDEBUG_BUF_PRIORITY, 8192);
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

        ExpectBufferLimit(hal, HALDEBUG_BUF_GENERAL, 3000);
        ExpectBufferLimit(hal, HALDEBUG_BUF_PRIORITY, 4000);
        const std::string dump = DumpText(hal);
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
                ExpectBufferLimit(hal, static_cast<kestro_haldebug_buffer_e>(index), 0);
                ExpectBufferLimit(hal, other, other == HALDEBUG_BUF_GENERAL ? 262144 : 8192);
            });
        }
    }
}

}  // namespace
