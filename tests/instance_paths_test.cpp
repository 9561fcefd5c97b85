/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The ways recording finds its instance and its buffer: the process-wide instance after its first
// call, an instance that a client builds itself, and storage that an earlier line left.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/property_keys.h"

namespace {

using namespace ril_dovix_test;

TEST(InstancePaths, each_instance_records_into_its_own_buffers) {
    RunInChild([] {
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
                {&shared, kGeneral, "] shared general\n"},
                {&shared, kPriority, "] shared priority\n"},
                {&own, kGeneral, "] own general\n"},
                {&own, kPriority, "] own priority\n"},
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

TEST(InstancePaths, lines_built_in_reused_storage_hold_only_their_own_bytes) {
    RunInChild([] {
        // 1 KiB buffers evict on almost every line, so that most lines are built in the storage
        // of one evicted before, of another length.
        ASSERT_EQ(0, property_set(kSizeProperty, "1"));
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
        const ParsedDump dump = ParseDump(DumpText(log));
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        const std::vector<std::string> stored = Messages(dump.Lines(kGeneral), gettid());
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
