/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/buffer_probe.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/property_reads.h"

// Every case starts from the state at load, so each runs in a child process of its own.

namespace {

using ril_dovix_test::operator<<;
using namespace ril_dovix_test;

TEST(Instance, with_no_property_set_holds_both_buffers_at_their_defaults) {
    RunInChild([] {
        LogCapture log;
        HalDebug* hal = &HalDebug::getInstance();
        EXPECT_EQ(std::vector<std::string>{}, log.Texts());
        EXPECT_TRUE(HalDebug::fEnabled);
        ExpectBufferLimit(*hal, HALDEBUG_BUF_GENERAL, 262144);
        ExpectBufferLimit(*hal, HALDEBUG_BUF_PRIORITY, 8192);

        const std::string dump = DumpText(*hal);
        const size_t general = dump.find(" General Buffer ");
        const size_t priority = dump.find(" Priority Buffer ");
        ASSERT_NE(std::string::npos, general);
        ASSERT_NE(std::string::npos, priority);
        EXPECT_LT(general, priority);
    });
}

TEST(Instance, reads_each_property_once_enable_first) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kSizeProperty, "4"));
        HalDebug& first = HalDebug::getInstance();
        const std::vector<std::string> once = {kEnableProperty, kSizeProperty};
        EXPECT_EQ(once, PropertyReads());

        for (int i = 0; i < 3; ++i) EXPECT_EQ(&first, &HalDebug::getInstance());
        EXPECT_EQ(once, PropertyReads());

        // A change after the first call is not seen in this process.
        ASSERT_EQ(0, property_set(kEnableProperty, "disable"));
        ASSERT_EQ(0, property_set(kSizeProperty, "1"));
        LogCapture log;
        EXPECT_EQ(&first, &HalDebug::getInstance());
        EXPECT_EQ(std::vector<std::string>{}, log.Texts());
        EXPECT_EQ(once, PropertyReads());
        EXPECT_TRUE(HalDebug::fEnabled);
        ExpectBufferLimit(first, HALDEBUG_BUF_GENERAL, 4096);
        ExpectBufferLimit(first, HALDEBUG_BUF_PRIORITY, 4096);
    });
}

struct EnableCase {
    const char* value;  // Null: the property is not set.
    bool enabled;
};

// The size property holds a malformed value throughout: its report shows whether it was read.
TEST(Instance, only_the_exact_value_disable_turns_recording_off) {
    const EnableCase cases[] = {
            {"disable", false},  {nullptr, true},   {"", true},         {"disabled", true},
            {"Disable", true},   {"DISABLE", true}, {" disable", true}, {"disable ", true},
            {"disable\n", true}, {"0", true},       {"false", true},    {"enable", true},
    };
    for (const EnableCase& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset"
                                        : "enable property \"" + std::string(c.value) + "\"");
        RunInChild([&c] {
            if (c.value != nullptr) {
                ASSERT_EQ(0, property_set(kEnableProperty, c.value));
            }
            ASSERT_EQ(0, property_set(kSizeProperty, "12x"));
            LogCapture log;
            HalDebug* hal = &HalDebug::getInstance();
            const std::vector<std::string> reports = log.Texts();
            log.ExpectAllRadioErrors();
            EXPECT_EQ(c.enabled, HalDebug::fEnabled);
            if (c.enabled) {
                EXPECT_EQ(std::vector<std::string>{"failed to convert, read value 12x"}, reports);
                EXPECT_EQ(1, PropertyReadCount(kSizeProperty));
                ExpectBufferLimit(*hal, HALDEBUG_BUF_GENERAL, 262144);
                ExpectBufferLimit(*hal, HALDEBUG_BUF_PRIORITY, 8192);
            } else {
                EXPECT_EQ(std::vector<std::string>{"HalDebug disabled."}, reports);
                EXPECT_EQ(0, PropertyReadCount(kSizeProperty));
                ExpectNoBuffer(*hal, HALDEBUG_BUF_GENERAL);
                ExpectNoBuffer(*hal, HALDEBUG_BUF_PRIORITY);
                hal->debug("a message", HALDEBUG_BUF_GENERAL);
                EXPECT_EQ("", DumpText(*hal));
            }
        });
    }
}

TEST(Instance, initSingleton_never_turns_recording_back_on) {
    RunInChild([] {
        HalDebug::fEnabled = false;
        ASSERT_EQ(0, property_set(kEnableProperty, "enable"));
        LogCapture log;
        HalDebug::initSingleton();
        EXPECT_FALSE(HalDebug::fEnabled);
        EXPECT_EQ(std::vector<std::string>{}, log.Texts());
    });
}

TEST(Instance, size_property_sets_both_limits_of_the_instance) {
    const struct {
        const char* value;
        size_t general;
        size_t priority;
        std::vector<std::string> reports;
    } cases[] = {
            {"1", 1024, 1024, {}},
            {"64", 65536, 65536, {}},
            {"65537", 262144, 8192, {}},
            {"64 ", 262144, 8192, {"failed to convert, read value 64 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size property \"" + std::string(c.value) + "\"");
        RunInChild([&c] {
            ASSERT_EQ(0, property_set(kSizeProperty, c.value));
            LogCapture log;
            HalDebug* hal = &HalDebug::getInstance();
            EXPECT_EQ(c.reports, log.Texts());
            ExpectBufferLimit(*hal, HALDEBUG_BUF_GENERAL, c.general);
            ExpectBufferLimit(*hal, HALDEBUG_BUF_PRIORITY, c.priority);
        });
    }
}

// Threads that make their first calls at once, each then recording a line. Slow property reads
// keep the start-up and the construction open while the other threads arrive: each must wait for
// both, and both run once, in order.
struct FirstCallsCase {
    const char* name;
    int threads;
    int readDelayMs;  // Of each property read; 0 leaves the reads as they are.
};

class ConcurrentFirstCalls : public ::testing::TestWithParam<FirstCallsCase> {};

TEST_P(ConcurrentFirstCalls, build_one_instance) {
    const FirstCallsCase& c = GetParam();
    RunInChild([&c] {
        if (c.readDelayMs > 0) {
            DelayPropertyReads(kEnableProperty, c.readDelayMs);
            DelayPropertyReads(kSizeProperty, c.readDelayMs);
        }

        std::mutex gateLock;
        std::condition_variable gate;
        bool open = false;
        std::atomic<int> waiting{0};
        std::vector<HalDebug*> seen(c.threads, nullptr);
        std::vector<std::vector<std::string>> readsOnReturn(c.threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t) {
            threads.emplace_back([&, t] {
                {
                    std::unique_lock<std::mutex> lock(gateLock);
                    ++waiting;
                    gate.wait(lock, [&] { return open; });
                }
                HalDebug& instance = HalDebug::getInstance();
                readsOnReturn[t] = PropertyReads();
                instance.debug("from a first caller", HALDEBUG_BUF_GENERAL);
                seen[t] = &instance;
            });
        }
        while (waiting.load() < c.threads) std::this_thread::yield();
        {
            std::lock_guard<std::mutex> lock(gateLock);
            open = true;
        }
        gate.notify_all();
        for (std::thread& thread : threads) thread.join();

        const std::vector<std::string> once = {kEnableProperty, kSizeProperty};
        for (int t = 0; t < c.threads; ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(seen[0], seen[t]);
            EXPECT_EQ(once, readsOnReturn[t]);
        }
        EXPECT_EQ(once, PropertyReads());
        EXPECT_EQ(seen[0], &HalDebug::getInstance());
        const std::string lines = SectionBody(DumpText(*seen[0]), kGeneral);
        EXPECT_EQ(c.threads, std::count(lines.begin(), lines.end(), '\n')) << lines;
        ExpectBufferLimit(*seen[0], HALDEBUG_BUF_GENERAL, 262144);
        ExpectBufferLimit(*seen[0], HALDEBUG_BUF_PRIORITY, 8192);
    });
}

INSTANTIATE_TEST_SUITE_P(Starts, ConcurrentFirstCalls,
                         ::testing::Values(FirstCallsCase{"slow_property_reads", 16, 50},
                                           FirstCallsCase{"plain", 8, 0}),
                         ByName());

}  // namespace
