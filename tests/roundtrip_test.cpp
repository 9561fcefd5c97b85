/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Records from several threads through the process-wide instance and reads the dump back. Uses
// only the public interface, so it runs on a device as well as on a host.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "support/dump_text.h"
#include "support/thread_order.h"

namespace {

using namespace ril_dovix_test;

constexpr int kThreads = 4;

// Whether line is one of this test's, "<buffer> t<thread> n<index>", and its numbers.
bool ParseOwnLine(const RecordedLine& parsed, const char* buffer, int* thread, int* index,
                  char* end) {
    char word[16] = {};
    return sscanf(parsed.message.c_str(), "%15s t%d n%d%c", word, thread, index, end) == 4 &&
           strcmp(word, buffer) == 0;
}

// Each thread writes "t<thread> n<index>" lines into one buffer; the dump must hold every one of
// them, each thread's in its own order and under one thread id that no other thread shares. On a
// device the other tests of the program record first, into the same buffers: their lines (and
// the continuations of their messages), all older than this test's first, are passed over; from
// that line on, every line must be this test's.
void ExpectAllLinesOfEachThread(const DumpSection& section, const char* buffer, int perThread) {
    std::vector<SequencedLine> order;
    std::map<int, pid_t> tid;  // thread -> its id in the line
    bool ownLines = false;
    for (const std::string& line : section.lines) {
        RecordedLine parsed;
        int thread = -1;
        int index = -1;
        char end = '\0';
        const bool own = ParseRecordedLine(line, &parsed) &&
                         ParseOwnLine(parsed, buffer, &thread, &index, &end);
        if (!ownLines && !own) continue;
        ownLines = true;
        ASSERT_TRUE(own) << line;
        EXPECT_EQ('\n', end) << line;
        ASSERT_LE(0, index) << line;
        order.push_back({thread, static_cast<uint64_t>(index)});
        if (tid.count(thread) == 0) tid[thread] = parsed.tid;
        EXPECT_EQ(tid[thread], parsed.tid) << line;
    }
    const ThreadOrder checked = CheckThreadOrder(order);
    EXPECT_EQ("", checked.fault);
    ASSERT_EQ(static_cast<size_t>(kThreads), checked.runs.size());
    for (const auto& [thread, run] : checked.runs) {
        EXPECT_EQ(0u, run.first) << "thread " << thread;
        EXPECT_EQ(static_cast<size_t>(perThread), run.count) << "thread " << thread;
    }
    for (const auto& [a, idA] : tid) {
        for (const auto& [b, idB] : tid) {
            if (a != b) {
                EXPECT_NE(idA, idB) << "threads " << a << " and " << b;
            }
        }
    }
}

// How many lines each thread may write into a buffer of limit bytes so that the buffer keeps them
// all, at most wanted. A line here is at most 64 bytes: the stamp, a thread id of up to 11
// characters and "priority t3 n399".
int LinesThatFit(int32_t limit, int wanted) {
    constexpr int kMaxLineBytes = 64;
    return std::min(wanted, static_cast<int>(limit / (kThreads * kMaxLineBytes)));
}

TEST(RecordAndDump, lines_from_every_thread_come_back_whole_and_in_order) {
    HalDebug& log = HalDebug::getInstance();
    // A device may set the properties: recording switched off leaves nothing to read back, and a
    // size property replaces the default limits (256 KiB and 8 KiB), which the buffer table now
    // holds. Both buffers must keep every line.
    if (!HalDebug::fEnabled) GTEST_SKIP() << "recording is switched off by a property";
    const int generalPerThread = LinesThatFit(haldebug_buf_size_array[HALDEBUG_BUF_GENERAL], 400);
    const int priorityPerThread = LinesThatFit(haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY], 40);
    ASSERT_GT(priorityPerThread, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t, generalPerThread, priorityPerThread] {
            for (int i = 0; i < generalPerThread; ++i) {
                log.debug(("general t" + std::to_string(t) + " n" + std::to_string(i)).c_str(),
                          HALDEBUG_BUF_GENERAL);
                if (i < priorityPerThread) {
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
    ExpectAllLinesOfEachThread(dump.sections[0], "general", generalPerThread);
    ExpectAllLinesOfEachThread(dump.sections[1], "priority", priorityPerThread);

    // A dump only reads: a second one is the same text.
    EXPECT_EQ(text, DumpText(log));
}

}  // namespace
