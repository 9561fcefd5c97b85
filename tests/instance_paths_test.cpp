/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The ways recording finds its instance and its buffer: the process-wide instance after its first
// call, an instance that a client builds itself, and a child of fork().

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "support/child_process.h"

namespace {

// Everything that log.dump() writes.
std::string dumpText(HalDebug& log) {
    const int fd = memfd_create("instance_paths_test", MFD_CLOEXEC);
    EXPECT_NE(-1, fd);
    log.dump(fd);
    std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(static_cast<ssize_t>(text.size()), pread(fd, &text[0], text.size(), 0));
    close(fd);
    return text;
}

// The part of a dump between the banners of one buffer.
std::string section(const std::string& dump, const std::string& name) {
    const std::string begin = "========== Haldebug Begin Dump " + name + " ==========\n";
    const std::string end = "========== Haldebug End Dump " + name + " ==========\n";
    const size_t from = dump.find(begin);
    const size_t to = dump.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return "<no section>";
    return dump.substr(from + begin.size(), to - from - begin.size());
}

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
            const std::string lines = section(dumpText(*c.log), c.name);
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
        const std::string lines = section(dumpText(HalDebug::getInstance()), "General Buffer");
        EXPECT_EQ(kThreads, std::count(lines.begin(), lines.end(), '\n')) << lines;
    });
}

TEST(InstancePaths, child_of_fork_stamps_its_own_thread_id) {
    ril_dovix_test::RunInChild([] {
        // The parent's thread records first, so that its id is what the thread has cached.
        HalDebug& log = HalDebug::getInstance();
        log.debug("parent", HALDEBUG_BUF_PRIORITY);
        const std::string parentTag = " [" + std::to_string(gettid()) + "] parent\n";
        EXPECT_NE(std::string::npos, section(dumpText(log), "Priority Buffer").find(parentTag));

        ril_dovix_test::RunInChild([] {
            HalDebug& inherited = HalDebug::getInstance();
            inherited.debug("child", HALDEBUG_BUF_PRIORITY);
            const std::string lines = section(dumpText(inherited), "Priority Buffer");
            const std::string childTag = " [" + std::to_string(gettid()) + "] child\n";
            EXPECT_NE(std::string::npos, lines.find(childTag)) << lines;
        });
    });
}

}  // namespace
