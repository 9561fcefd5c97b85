/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <type_traits>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/property_keys.h"

namespace {

using ril_dovix_test::kSizeProperty;

constexpr int32_t kGeneralDefault = 262144;
constexpr int32_t kPriorityDefault = 8192;

std::vector<int32_t> SizeTable() {
    return {haldebug_buf_size_array[0], haldebug_buf_size_array[1]};
}

// The exported objects' types are part of the binary interface that the radio service links to.
static_assert(std::is_same<decltype(haldebug_buf_size_array), int32_t[2]>::value, "");
static_assert(std::is_same<decltype(haldebug_buf_name_array), const char* [2]>::value, "");
static_assert(std::is_same<decltype(HalDebug::fEnabled), bool>::value && sizeof(bool) == 1, "");
static_assert(std::is_same<std::underlying_type<kestro_haldebug_buffer_e>::type, int32_t>::value,
              "");
static_assert(HALDEBUG_BUF_GENERAL == 0 && HALDEBUG_BUF_PRIORITY == 1 && HALDEBUG_BUF_NONE == 3, "");

// This process never writes the table; the children of the other tests do.
TEST(BufferTable, holds_its_load_values) {
    EXPECT_EQ((std::vector<int32_t>{kGeneralDefault, kPriorityDefault}), SizeTable());
    EXPECT_STREQ(ril_dovix_test::kGeneral, haldebug_buf_name_array[HALDEBUG_BUF_GENERAL]);
    EXPECT_STREQ(ril_dovix_test::kPriority, haldebug_buf_name_array[HALDEBUG_BUF_PRIORITY]);
}

struct SizeCase {
    std::string value;  // Stored in the size property; empty leaves it unset.
    int32_t bytes;      // Both limits afterwards; 0 when the table must keep its load values.
    bool reported;      // Whether "failed to convert, read value <value>" is written.
};

TEST(BufferTable, adjustBufferSize_applies_the_size_property) {
    const SizeCase cases[] = {
            // Accepted: both limits become value KiB, the smaller priority default too.
            {"1", 1024, false},
            {"64", 65536, false},
            {"65536", 67108864, false},
            {"   64", 65536, false},
            {"\t64", 65536, false},
            {"+64", 65536, false},
            {"010", 10240, false},
            // A minus sign negates in unsigned 64-bit arithmetic, as the conversion does.
            {"-18446744073709551615", 1024, false},
            // Out of range or unset: silently ignored.
            {"", 0, false},
            {"0", 0, false},
            {"-0", 0, false},
            {"65537", 0, false},
            {"4294967297", 0, false},
            {"18446744073709551615", 0, false},
            {"-1", 0, false},
            // Not a number, something after it, or too large: reported with the value read.
            {"18446744073709551616", 0, true},
            {"99999999999999999999999", 0, true},
            {"-18446744073709551616", 0, true},
            {"64 ", 0, true},
            {"64\n", 0, true},
            {"0x40", 0, true},
            {"1e3", 0, true},
            {"64.5", 0, true},
            {"sixty-four", 0, true},
            {"   ", 0, true},
            {"+", 0, true},
            {"-", 0, true},
            {"64" + std::string(PROPERTY_VALUE_MAX - 3, 'k'), 0, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE("size property \"" + c.value + "\"");
        ril_dovix_test::RunInChild([&c] {
            if (!c.value.empty()) {
                ASSERT_EQ(0, property_set(kSizeProperty, c.value.c_str()));
            }
            ril_dovix_test::LogCapture log;
            adjustBufferSize();

            if (c.bytes != 0) {
                EXPECT_EQ((std::vector<int32_t>{c.bytes, c.bytes}), SizeTable());
            } else {
                EXPECT_EQ((std::vector<int32_t>{kGeneralDefault, kPriorityDefault}), SizeTable());
            }
            std::vector<std::string> expected;
            if (c.reported) expected.push_back("failed to convert, read value " + c.value);
            EXPECT_EQ(expected, log.Texts());
            log.ExpectAllRadioErrors();
        });
    }
}

TEST(BufferTable, adjustBufferSize_reads_the_property_on_every_call) {
    ril_dovix_test::RunInChild([] {
        ASSERT_EQ(0, property_set(kSizeProperty, "2"));
        adjustBufferSize();
        EXPECT_EQ((std::vector<int32_t>{2048, 2048}), SizeTable());
        ASSERT_EQ(0, property_set(kSizeProperty, "3"));
        adjustBufferSize();
        EXPECT_EQ((std::vector<int32_t>{3072, 3072}), SizeTable());
        // An ignored value keeps whatever the table holds, not the load values.
        ASSERT_EQ(0, property_set(kSizeProperty, "0"));
        adjustBufferSize();
        EXPECT_EQ((std::vector<int32_t>{3072, 3072}), SizeTable());
    });
}

TEST(BufferTable, adjustBufferSize_keeps_the_callers_errno) {
    for (const char* value : {"18446744073709551616", "64", "abc"}) {
        SCOPED_TRACE(value);
        ril_dovix_test::RunInChild([value] {
            ASSERT_EQ(0, property_set(kSizeProperty, value));
            ril_dovix_test::LogCapture log;
            errno = EDOM;
            adjustBufferSize();
            EXPECT_EQ(EDOM, errno);
        });
    }
}

}  // namespace
