/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Records from several threads through the process-wide instance and reads the dump back. Uses
// only the public interface, so it runs on a device as well as on a host.

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "support/temp_file.h"

namespace {

constexpr int kThreads = 4;

struct Section {
    std::string name;
    std::vector<std::string> lines;
};

std::string dumpToString(HalDebug& log) {
    return ril_dovix_test::writtenTo([&](int fd) { EXPECT_EQ(0, log.dump(fd)); });
}

// Splits a dump into its sections; fails the test on a line outside a section or a Begin banner
// without its End.
std::vector<Section> parseDump(const std::string& dump) {
    static const std::regex kBegin("========== Haldebug Begin Dump (.+) ==========");
    static const std::regex kEnd("========== Haldebug End Dump (.+) ==========");
    std::vector<Section> sections;
    bool open = false;
    std::istringstream in(dump);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, kBegin)) {
            EXPECT_FALSE(open) << "Begin inside a section: " << line;
            sections.push_back({m[1], {}});
            open = true;
        } else if (std::regex_match(line, m, kEnd)) {
            EXPECT_TRUE(open && sections.back().name == m[1]) << "unmatched End: " << line;
            open = false;
        } else {
            EXPECT_TRUE(open) << "line outside a section: " << line;
            if (open) sections.back().lines.push_back(line);
        }
    }
    EXPECT_FALSE(open) << "last section has no End banner";
    return sections;
}

// Each thread writes "t<thread> n<index>" lines into one buffer; the dump must hold every one of
// them, each thread's in its own order and under one thread id that no other thread shares.
void expectAllLinesOfEachThread(const Section& section, const char* buffer, int perThread) {
    static const std::regex kLine(
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] (\w+) t(\d) n(\d+))");
    std::map<int, int> next;         // thread -> index expected next
    std::map<int, std::string> tid;  // thread -> its id in the line
    std::smatch m;
    for (const std::string& line : section.lines) {
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        EXPECT_EQ(buffer, m[2].str());
        const int thread = std::stoi(m[3]);
        EXPECT_EQ(next[thread], std::stoi(m[4])) << line;
        next[thread] = std::stoi(m[4]) + 1;
        if (tid.count(thread) == 0) tid[thread] = m[1];
        EXPECT_EQ(tid[thread], m[1].str()) << line;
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

// How many lines each thread may write into a buffer of limit bytes so that the buffer keeps them
// all, at most wanted. A line here is at most 64 bytes: the stamp, a thread id of up to 11
// characters and "priority t3 n399".
int linesThatFit(int32_t limit, int wanted) {
    constexpr int kMaxLineBytes = 64;
    return std::min(wanted, static_cast<int>(limit / (kThreads * kMaxLineBytes)));
}

TEST(RecordAndDump, lines_from_every_thread_come_back_whole_and_in_order) {
    HalDebug& log = HalDebug::getInstance();
    // A device may set the properties: recording switched off leaves nothing to read back, and a
    // size property replaces the default limits (256 KiB and 8 KiB), which the buffer table now
    // holds. Both buffers must keep every line.
    if (!HalDebug::fEnabled) GTEST_SKIP() << "recording is switched off by a property";
    const int generalPerThread = linesThatFit(haldebug_buf_size_array[HALDEBUG_BUF_GENERAL], 400);
    const int priorityPerThread = linesThatFit(haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY], 40);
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

    const std::string dump = dumpToString(log);
    const std::vector<Section> sections = parseDump(dump);
    ASSERT_EQ(2u, sections.size());
    EXPECT_EQ("General Buffer", sections[0].name);
    EXPECT_EQ("Priority Buffer", sections[1].name);
    expectAllLinesOfEachThread(sections[0], "general", generalPerThread);
    expectAllLinesOfEachThread(sections[1], "priority", priorityPerThread);

    // A dump only reads: a second one is the same text.
    EXPECT_EQ(dump, dumpToString(log));
}

}  // namespace
