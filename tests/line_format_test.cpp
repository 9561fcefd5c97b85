/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The stamp and the line built from a given clock reading and thread id, so that edge cases of
// the clock (milliseconds below 100, years of five and six digits) can be pinned down. Built
// with line_format.cpp itself, which the library does not export.

#include "line_format.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <utility>

#include "support/child_process.h"

namespace {

// The reading of a count of microseconds since the epoch. Floor division: a reading before the
// epoch falls in the second before it, with milliseconds still 000 to 999.
ril_dovix::ClockReading ReadingOf(int64_t micros) {
    int64_t seconds = micros / 1000000;
    int64_t micro = micros % 1000000;
    if (micro < 0) {
        seconds -= 1;
        micro += 1000000;
    }
    return {seconds, static_cast<uint32_t>(micro / 1000)};
}

// The line for a clock reading in microseconds, a thread id and a message, built from nothing.
std::string BuildLine(int64_t micros, pid_t tid, const char* msg, std::string line = "") {
    const ril_dovix::ClockReading clock = ReadingOf(micros);
    ril_dovix::DateText date = {};
    ril_dovix::formatDate(clock.seconds, &date);
    ril_dovix::TidText tidText = {};
    ril_dovix::formatTid(tid, &tidText);
    ril_dovix::formatLine(clock, date, tidText, msg, &line);
    return line;
}

struct StampCase {
    int64_t micros;
    const char* expected;
};

constexpr int64_t kSecond = 1000000;
constexpr int64_t kDec30 = 1798603509;  // 2026-12-30 04:05:09 UTC.
constexpr int64_t kYear10000 = 253402300800;
constexpr int64_t kYear100000 = 3093527980800;

const StampCase kStamps[] = {
        {kDec30 * kSecond, "2026-12-30 04:05:09.000"},
        {kDec30 * kSecond + 5000, "2026-12-30 04:05:09.005"},
        {kDec30 * kSecond + 42999, "2026-12-30 04:05:09.042"},  // Cut, not rounded.
        {kDec30 * kSecond + 999999, "2026-12-30 04:05:09.999"},
        {0, "1970-01-01 00:00:00.000"},
        // Before the epoch: the second the reading falls in, milliseconds still 000 to 999.
        {-1, "1969-12-31 23:59:59.999"},
        {-kSecond, "1969-12-31 23:59:59.000"},
        // Back to a second already stamped: no text of a later second is reused.
        {kDec30 * kSecond + 1000, "2026-12-30 04:05:09.001"},
};

// Seconds past 2038: only a 64-bit time_t holds them (32-bit Android ABIs have a 32-bit one).
// Five digits of year leave room for two digits of milliseconds; six for one.
const StampCase kFarStamps[] = {
        {kYear10000 * kSecond + 987000, "10000-01-01 00:00:00.98"},
        {kYear100000 * kSecond + 987000, "100000-01-01 00:00:00.9"},
};

template <size_t N>
void expectStampsInUtc(const StampCase (&cases)[N]) {
    ril_dovix_test::RunInChild([&cases] {
        ASSERT_EQ(0, setenv("TZ", "UTC0", 1));
        tzset();
        for (const StampCase& c : cases) {
            EXPECT_EQ(std::string(c.expected) + " [1] m\n", BuildLine(c.micros, 1, "m")) << c.micros;
        }
    });
}

TEST(Stamp, table_of_clock_readings_in_utc) {
    expectStampsInUtc(kStamps);
}

TEST(Stamp, years_of_five_and_six_digits) {
    if (sizeof(time_t) < 8) GTEST_SKIP() << "time_t has " << 8 * sizeof(time_t) << " bits here";
    expectStampsInUtc(kFarStamps);
}

TEST(Line, thread_id_is_plain_signed_decimal) {
    ril_dovix_test::RunInChild([] {
        ASSERT_EQ(0, setenv("TZ", "UTC0", 1));
        tzset();
        const struct {
            pid_t tid;
            const char* expected;
        } cases[] = {
                {1, "[1]"},
                {4194304, "[4194304]"},
                {-7, "[-7]"},
                {INT32_MIN, "[-2147483648]"},
                {INT32_MAX, "[2147483647]"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(std::string("2026-12-30 04:05:09.000 ") + c.expected + " m\n",
                      BuildLine(kDec30 * kSecond, c.tid, "m"));
        }
    });
}

// A line built into the storage of an earlier one, as recording reuses evicted lines, holds
// nothing of it: each message, built after the one before it in one string, reads as if built
// into a new string. The order walks through longer, shorter, equal and much longer lengths.
TEST(Line, built_over_an_earlier_line_keeps_nothing_of_it) {
    ril_dovix_test::RunInChild([] {
        ASSERT_EQ(0, setenv("TZ", "UTC0", 1));
        tzset();
        const std::string kLong(300, 'x');
        const char* const messages[] = {
                "a message of some length",
                "short",
                "",
                "ends in a newline\n",
                "short",
                "five\n\n",
                "abcde",
                kLong.c_str(),
                "x",
                "ends in a newline\n",
        };
        std::string reused;
        for (const char* msg : messages) {
            reused = BuildLine(kDec30 * kSecond + 7000, 4321, msg, std::move(reused));
            EXPECT_EQ(BuildLine(kDec30 * kSecond + 7000, 4321, msg), reused) << msg;
            const std::string text(msg);
            const bool hasNewline = !text.empty() && text.back() == '\n';
            EXPECT_EQ("2026-12-30 04:05:09.007 [4321] " + text + (hasNewline ? "" : "\n"), reused);
        }
    });
}

}  // namespace
