/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/log.h"
#include "host/properties.h"
#include "support/descriptors.h"
#include "support/log_capture.h"

namespace {

// What fn writes to standard error, with an in-memory file put in its place meanwhile.
std::string StderrOf(const std::function<void()>& fn) {
    const ril_dovix_test::MemoryFile file;
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.fd(), STDERR_FILENO);
    fn();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return file.Read();
}

// Each test uses keys of its own: the store lives as long as the test process.
struct GetCase {
    const char* what;
    const char* key;
    const char* stored;  // Null: the key is never set.
    const char* defaultValue;
    std::string expected;
};

TEST(HostProperties, get_fills_the_callers_buffer) {
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    const std::string tooLong(200, 'd');
    const GetCase cases[] = {
            {"unset, empty default", "test.get.unset1", nullptr, "", ""},
            {"unset, default given", "test.get.unset2", nullptr, "fallback", "fallback"},
            {"unset, null default", "test.get.unset3", nullptr, nullptr, ""},
            {"unset, default cut to 91 bytes", "test.get.unset4", nullptr, tooLong.c_str(),
             tooLong.substr(0, PROPERTY_VALUE_MAX - 1)},
            {"set, default ignored", "test.get.set1", "abc", "fallback", "abc"},
            {"set to the longest value", "test.get.set2", longest.c_str(), "", longest},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored != nullptr) {
            ASSERT_EQ(0, property_set(c.key, c.stored));
        }
        // Guard bytes past the 92 of the value buffer, and no zero for property_get to lean on.
        char value[PROPERTY_VALUE_MAX + 8];
        memset(value, 'Z', sizeof(value));
        const int length = property_get(c.key, value, c.defaultValue);

        EXPECT_EQ(static_cast<int>(c.expected.size()), length);
        EXPECT_EQ('\0', value[c.expected.size()]);
        EXPECT_EQ(c.expected, std::string(value));
        EXPECT_EQ(std::string(8, 'Z'), std::string(value + PROPERTY_VALUE_MAX, 8));
    }
}

TEST(HostProperties, set_refuses_a_value_of_92_bytes_or_more) {
    const char* key = "test.set.limit";
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'a');
    ASSERT_EQ(0, property_set(key, longest.c_str()));
    for (size_t length : {size_t{PROPERTY_VALUE_MAX}, size_t{PROPERTY_VALUE_MAX + 1}, size_t{500}}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(-1, property_set(key, std::string(length, 'b').c_str()));
        char value[PROPERTY_VALUE_MAX];
        property_get(key, value, "");
        EXPECT_EQ(longest, value);
    }
    EXPECT_EQ(-1, property_set(nullptr, "x"));
    EXPECT_EQ(-1, property_set(key, nullptr));

    // A later value replaces an earlier one; the empty string is a value like any other.
    ASSERT_EQ(0, property_set(key, ""));
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(0, property_get(key, value, "fallback"));
    EXPECT_STREQ("", value);
}

// Writers swap whole values under one key while readers check they never see a mix of two.
TEST(HostProperties, concurrent_set_and_get_see_whole_values) {
    const char* key = "test.threads";
    ASSERT_EQ(0, property_set(key, ""));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, key] {
            const std::string mine(static_cast<size_t>(10 + 10 * t), static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    property_set(key, mine.c_str());
                    property_set(("test.threads." + std::to_string(t)).c_str(), mine.c_str());
                }
                char value[PROPERTY_VALUE_MAX];
                const int length = property_get(key, value, "");
                const std::string seen(value);
                ASSERT_EQ(static_cast<int>(seen.size()), length);
                if (!seen.empty()) {
                    ASSERT_EQ(std::string(seen.size(), seen[0]), seen);
                    ASSERT_EQ(static_cast<size_t>(10 + 10 * (seen[0] - 'a')), seen.size());
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST(HostLog, writes_one_line_per_entry_to_stderr) {
    const struct {
        int prio;
        char letter;
    } cases[] = {
            {ANDROID_LOG_VERBOSE, 'V'},
            {ANDROID_LOG_DEBUG, 'D'},
            {ANDROID_LOG_INFO, 'I'},
            {ANDROID_LOG_WARN, 'W'},
            {ANDROID_LOG_ERROR, 'E'},
            {ANDROID_LOG_FATAL, 'F'},
            {1, '?'},
            {8, '?'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prio);
        int result = 0;
        const std::string text = StderrOf(
                [&] { result = __android_log_buf_print(LOG_ID_RADIO, c.prio, "RIL", "text"); });
        EXPECT_EQ(std::string(1, c.letter) + "/RIL: text\n", text);
        EXPECT_EQ(4, result);
    }
}

TEST(HostLog, formats_the_whole_entry_however_long) {
    const std::string longText(3000, 'x');
    EXPECT_EQ("E/RIL: failed to convert, read value 64 \n", StderrOf([] {
                  __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL",
                                          "failed to convert, read value %s", "64 ");
              }));
    EXPECT_EQ("E/RIL: Oversized message of 11 bytes is dropped\n", StderrOf([] {
                  __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL",
                                          "Oversized message of %zu bytes is dropped", size_t{11});
              }));
    EXPECT_EQ("E/RIL: " + longText + "\n", StderrOf([&] {
                  __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL", "%s",
                                          longText.c_str());
              }));
}

TEST(HostLog, capture_sink_takes_entries_in_place_of_stderr) {
    const std::string longText(3000, 'y');
    std::vector<ril_dovix_test::LogEntry> entries;
    const std::string written = StderrOf([&] {
        ril_dovix_test::LogCapture log;
        __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL", "Failed to dump fd: %d", 7);
        {
            // A nested capture takes the entries while it lives, then hands them back.
            ril_dovix_test::LogCapture inner;
            __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL", "inner");
            EXPECT_EQ(std::vector<std::string>{"inner"}, inner.Texts());
        }
        __android_log_buf_print(LOG_ID_MAIN, ANDROID_LOG_WARN, "other", "%s", longText.c_str());
        entries = log.Entries();
    });
    EXPECT_EQ("", written);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(LOG_ID_RADIO, entries[0].bufID);
    EXPECT_EQ(ANDROID_LOG_ERROR, entries[0].prio);
    EXPECT_EQ("RIL", entries[0].tag);
    EXPECT_EQ("Failed to dump fd: 7", entries[0].text);
    EXPECT_EQ(LOG_ID_MAIN, entries[1].bufID);
    EXPECT_EQ(ANDROID_LOG_WARN, entries[1].prio);
    EXPECT_EQ("other", entries[1].tag);
    EXPECT_EQ(longText, entries[1].text);

    // Once the capture is gone, standard error has the entries again.
    EXPECT_EQ("E/RIL: back\n", StderrOf([] {
                  __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL", "back");
              }));
}

TEST(HostLog, concurrent_entries_reach_the_sink_whole) {
    ril_dovix_test::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                __android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_ERROR, "RIL",
                                        "thread %d entry %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(8u * 500u, texts.size());
    for (int t = 0; t < 8; ++t) {
        int next = 0;
        const std::string prefix = "thread " + std::to_string(t) + " entry ";
        for (const std::string& text : texts) {
            if (text.compare(0, prefix.size(), prefix) != 0) continue;
            EXPECT_EQ(prefix + std::to_string(next), text);
            ++next;
        }
        EXPECT_EQ(500, next);
    }
}

}  // namespace
