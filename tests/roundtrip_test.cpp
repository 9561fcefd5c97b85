/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Records from several threads through the process-wide instance and reads the dump back. Uses
// only the public interface, so it runs on a device as well as on a host.

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "support/dump_text.h"

namespace {

using namespace ril_dovix_test;

constexpr int kThreads = 4;

// Each thread writes "t<thread> n<index>" lines into one buffer; the dump must hold every one of
// them, each thread's in its own order and under one thread id that no other thread shares.
void ExpectAllLinesOfEachThread(const DumpSection& section, const char* buffer, int perThread) {
    std::map<int, int> next;   // thread -> index expected next
    std::map<int, pid_t> tid;  // thread -> its id in the line
    for (const std::string& line : section.lines) {
        RecordedLine parsed;
        ASSERT_TRUE(ParseRecordedLine(line, &parsed)) << line;
        char word[16] = {};
        int thread = -1;
        int index = -1;
        char end = '\0';
        ASSERT_EQ(4, sscanf(parsed.message.c_str(), "%15s t%d n%d%c", word, &thread, &index, &end))
                << line;
        EXPECT_EQ('\n', end) << line;
        EXPECT_STREQ(buffer, word);
        EXPECT_EQ(next[thread], index) << line;
        next[thread] = index + 1;
        if (tid.count(thread) == 0) tid[thread] = parsed.tid;
        EXPECT_EQ(tid[thread], parsed.tid) << line;
    }
    ASSERT_EQ(static_cast<size_t>(kThreads), next.size());
    for (const auto& [thread, count] : next) EXPECT_EQ(perThread, count) << "thread " << thread;
    for (const auto& [a, idA] : tid) {
        for (const auto& [b, idB] : tid) {
            if (a != b) {
                EXPECT_NE(idA, idB) << "threads " << a << " and " << b;
            }
        }
    }
}

TEST(RecordAndDump, lines_from_every_thread_come_back_whole_and_in_order) {
    // Both buffers keep every line: about 45 bytes a line, 4 * 400 general lines in 256 KiB and
    // 4 * 40 priority lines in 8 KiB.
    constexpr int kGeneralPerThread = 400;
    constexpr int kPriorityPerThread = 40;
    HalDebug& log = HalDebug::getInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kGeneralPerThread; ++i) {
                log.debug(("general t" + std::to_string(t) + " n" + std::to_string(i)).c_str(),
                          HALDEBUG_BUF_GENERAL);
                if (i < kPriorityPerThread) {
                    log.debug(("priority t" + std::to_string(t) + " n" + std::to_string(i)).c_str(),
                              HALDEBUG_BUF_PRIORITY);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::string text = DumpText(log);
    const ParsedDump dump = ParseDump(text);
    ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
    ExpectAllLinesOfEachThread(dump.sections[0], "general", kGeneralPerThread);
    ExpectAllLinesOfEachThread(dump.sections[1], "priority", kPriorityPerThread);

    // A dump only reads: a second one is the same text.
    EXPECT_EQ(text, DumpText(log));
}

}  // namespace
