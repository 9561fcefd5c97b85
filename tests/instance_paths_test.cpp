/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The ways recording finds its instance and its buffer: the process-wide instance after its first
// call, an instance that a client builds itself, and a child of fork().

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/dump_capture.h"

namespace {

using ril_dovix_test::DumpText;
using ril_dovix_test::SectionBody;

TEST(InstancePaths, each_instance_records_into_its_own_buffers) {
    ril_dovix_test::RunInChild([] {
        HalDebug& shared = HalDebug::getInstance();
        HalDebug own;
        shared.debug("shared general", HALDEBUG_BUF_GENERAL);
        shared.debug("shared priority", HALDEBUG_BUF_PRIORITY);
        own.debug("own general", HALDEBUG_BUF_GENERAL);
        own.debug("own priority", HALDEBUG_BUF_PRIORITY);
        for (HalDebug* log : {&shared, &own}) {
            log->debug("no buffer", static_cast<kestro_haldebug_buffer_e>(2));
            log->debug("no buffer", static_cast<kestro_haldebug_buffer_e>(-1));
        }

        struct Case {
            HalDebug* log;
            const char* name;
            const char* expected;
        };
        const Case cases[] = {
                {&shared, "General Buffer", "] shared general\n"},
                {&shared, "Priority Buffer", "] shared priority\n"},
                {&own, "General Buffer", "] own general\n"},
                {&own, "Priority Buffer", "] own priority\n"},
        };
        for (const Case& c : cases) {
            const std::string lines = SectionBody(DumpText(*c.log), c.name);
            SCOPED_TRACE(std::string(c.name) + " of " + (c.log == &shared ? "shared" : "own"));
            // Exactly one line, the expected one.
            EXPECT_EQ(1, std::count(lines.begin(), lines.end(), '\n')) << lines;
            EXPECT_NE(std::string::npos, lines.find(c.expected)) << lines;
        }
    });
}

TEST(InstancePaths, first_calls_from_many_threads_get_one_instance) {
    ril_dovix_test::RunInChild([] {
        constexpr int kThreads = 8;
        std::vector<HalDebug*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&seen, i] {
                HalDebug& log = HalDebug::getInstance();
                log.debug("from a first caller", HALDEBUG_BUF_GENERAL);
                seen[i] = &log;
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (HalDebug* log : seen) EXPECT_EQ(&HalDebug::getInstance(), log);
        const std::string lines = SectionBody(DumpText(HalDebug::getInstance()), "General Buffer");
        EXPECT_EQ(kThreads, std::count(lines.begin(), lines.end(), '\n')) << lines;
    });
}

TEST(InstancePaths, child_of_fork_stamps_its_own_thread_id) {
    ril_dovix_test::RunInChild([] {
        // The parent's thread records first, so that its id is what the thread has cached.
        HalDebug& log = HalDebug::getInstance();
        log.debug("parent", HALDEBUG_BUF_PRIORITY);
        const std::string parentTag = " [" + std::to_string(gettid()) + "] parent\n";
        EXPECT_NE(std::string::npos, SectionBody(DumpText(log), "Priority Buffer").find(parentTag));

        ril_dovix_test::RunInChild([] {
            HalDebug& inherited = HalDebug::getInstance();
            inherited.debug("child", HALDEBUG_BUF_PRIORITY);
            const std::string lines = SectionBody(DumpText(inherited), "Priority Buffer");
            const std::string childTag = " [" + std::to_string(gettid()) + "] child\n";
            EXPECT_NE(std::string::npos, lines.find(childTag)) << lines;
        });
    });
}

TEST(InstancePaths, lines_built_in_reused_storage_hold_only_their_own_bytes) {
    ril_dovix_test::RunInChild([] {
        // 1 KiB buffers evict on almost every line, so that most lines are built in the storage
        // of one evicted before, of another length.
        ASSERT_EQ(0, property_set("persist.vendor.radio.haldebug.bufsize", "1"));
        HalDebug& log = HalDebug::getInstance();
        const std::string messages[] = {"a",      std::string(200, 'L'), "bb", "",
                                        "ends\n", std::string(60, 'm'),  "c"};
        std::vector<std::string> recorded;
        for (int round = 0; round < 20; ++round) {
            for (const std::string& message : messages) {
                log.debug(message.c_str(), HALDEBUG_BUF_GENERAL);
                recorded.push_back(message);
            }
        }
        // Every stored line is a stamp, the thread id and its message, and nothing else: the
        // messages read back are the newest ones recorded, in order.
        const std::string tag = " [" + std::to_string(gettid()) + "] ";
        const std::string lines = SectionBody(DumpText(log), "General Buffer");
        std::vector<std::string> stored;
        for (size_t at = 0; at < lines.size();) {
            ASSERT_GE(lines.size(), at + 23 + tag.size()) << lines.substr(at);
            ASSERT_EQ(tag, lines.substr(at + 23, tag.size())) << lines.substr(at);
            at += 23 + tag.size();
            const size_t end = lines.find('\n', at);
            ASSERT_NE(std::string::npos, end);
            stored.push_back(lines.substr(at, end + 1 - at));
            at = end + 1;
        }
        ASSERT_GT(stored.size(), 3u);
        std::vector<std::string> newest(recorded.end() - static_cast<long>(stored.size()),
                                        recorded.end());
        for (std::string& message : newest) {
            if (message.empty() || message.back() != '\n') message += '\n';
        }
        EXPECT_EQ(newest, stored);
    });
}

}  // namespace
