/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The edges of a process's life while its threads record and dump: the process ends (exit() or a
// return from main) with no crash, and a child forked at any moment records and dumps at once,
// the host layer's property store and log included. A forked child that starts threads ends
// with exit(), and exit() ends in time where it cannot have a buffer's mutex.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/descriptors.h"
#include "support/env_knob.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/sanitizers.h"

namespace {

using ril_dovix_test::operator<<;
using ril_dovix_test::ChildEnd;
using ril_dovix_test::EnvKnob;
using ril_dovix_test::kTsanLastRound;

// The share of full that this machine runs in about the time that 8 cores run full: in proportion
// to the cores the test may use, up to 8, a quarter of that under an emulator, and never less than
// a quarter of full, so that every kind of run still happens many times.
unsigned long ScaledToMachine(unsigned long full) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const unsigned long cores =
            sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    unsigned long scaled = full * std::min(cores, 8ul) / 8;
#ifdef RIL_DOVIX_TEST_CROSS_EMULATED
    scaled /= 4;
#endif
    return std::max(scaled, full / 4);
}

// Each run starts a program whose threads record (some of them long lines) and dump while its
// main thread ends the process after a few milliseconds, by exit() or by returning from main.
TEST(ProcessLife, ends_cleanly_while_threads_record_and_dump) {
    const unsigned long runs = EnvKnob("RIL_DOVIX_EXIT_RUNS", ScaledToMachine(60));
    if (runs == 0) GTEST_SKIP() << "RIL_DOVIX_EXIT_RUNS is 0";
    unsigned long failed = 0;
    for (unsigned long run = 0; run < runs; ++run) {
        const std::string threads = std::to_string(4 + run % 5);
        const std::string dumpers = std::to_string(1 + run % 2);
        const std::string delay = std::to_string(run * 7 % 21 * 1000);
        const char* mode = run % 2 == 0 ? "exit" : "return";
        const ChildEnd end =
                ril_dovix_test::RunProgram({RIL_DOVIX_EXIT_PROGRAM, threads, dumpers, delay, mode});
        if (!end.Clean()) {
            ++failed;
            ADD_FAILURE() << "run " << run << " (" << threads << " threads, " << dumpers
                          << " dumpers, " << delay << " us, " << mode << "): " << end.Describe();
        }
    }
    EXPECT_EQ(0u, failed) << "of " << runs << " runs";
}

// Forks many times while threads of the parent record into both buffers, dump, use the property
// store and make reports. Each child must find every lock free: it records a line of its own,
// reads a property, makes a report and dumps, and finds its line in the dump.
TEST(ProcessLife, fork_while_threads_record_and_dump) {
#ifdef RIL_DOVIX_TEST_ASAN
    // This toolchain's AddressSanitizer allocator takes no lock around fork(): a child forked
    // while a parent thread allocates can hang in it, whatever the library does.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe with threads here";
#endif
    const unsigned long forks = EnvKnob("RIL_DOVIX_FORKS", ScaledToMachine(200));
    if (forks == 0) GTEST_SKIP() << "RIL_DOVIX_FORKS is 0";
    ril_dovix_test::RunInChild([forks] {
        ril_dovix_test::LogCapture log;
        HalDebug& hal = HalDebug::getInstance();
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&hal, &stop, i] {
                const auto buffer = i % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
                const std::string line = "parent thread " + std::to_string(i);
                while (!stop.load(std::memory_order_relaxed)) hal.debug(line.c_str(), buffer);
            });
        }
        threads.emplace_back([&hal, &stop] {
            ril_dovix_test::MemoryFile file;
            while (!stop.load(std::memory_order_relaxed)) {
                file.Clear();
                hal.dump(file.fd());
            }
        });
        threads.emplace_back([&stop] {
            char value[PROPERTY_VALUE_MAX];
            while (!stop.load(std::memory_order_relaxed)) {
                property_set("test.process_life", "parent");
                property_get("test.process_life", value, "");
            }
        });
        threads.emplace_back([&hal, &stop] {
            // Longer than the priority buffer: each one is a report, made under its mutex.
            const std::string oversized(9000, 'o');
            while (!stop.load(std::memory_order_relaxed)) {
                hal.debug(oversized.c_str(), HALDEBUG_BUF_PRIORITY);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });

        unsigned long failed = 0;
        for (unsigned long n = 0; n < forks; ++n) {
            const pid_t pid = fork();
            ASSERT_NE(-1, pid);
            if (pid == 0) {
                const std::string mine = "child " + std::to_string(getpid());
                hal.debug(mine.c_str(), HALDEBUG_BUF_PRIORITY);
                char value[PROPERTY_VALUE_MAX] = {};
                property_get("test.process_life", value, "");
                hal.debug(std::string(9000, 'c').c_str(), HALDEBUG_BUF_PRIORITY);
                ril_dovix_test::MemoryFile file;
                hal.dump(file.fd());
                const std::string expected = "[" + std::to_string(getpid()) + "] " + mine + "\n";
                _exit(file.Read().find(expected) != std::string::npos ? 0 : 1);
            }
            const ChildEnd end = ril_dovix_test::WaitForChild(pid);
            if (!end.Clean()) {
                ++failed;
                ADD_FAILURE() << "fork " << n << ": " << end.Describe();
            }
        }
        stop.store(true);
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(0u, failed) << "of " << forks << " children";
    });
}

// A forked child that starts threads, records, dumps and ends with exit(), after the parent's
// threads recorded: four are alive at the fork, and in some cases four more exited before it.
// The child's own threads may reuse the stacks and thread-local blocks of the parent's threads
// that the fork left behind.
struct ForkCase {
    const char* name;
    const char* parent;       // "alive" or "alive_and_exited".
    const char* threads;      // The child's threads.
    const char* generations;  // 2: the child forks a child of its own first.
};

class ForkedChild : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkedChild, starts_threads_records_dumps_and_exits_cleanly) {
    if (const char* why = ril_dovix_test::ChildThreadsUnsupported()) GTEST_SKIP() << why;
    const ForkCase& c = GetParam();
    const ChildEnd end =
            ril_dovix_test::RunProgram({RIL_DOVIX_FORK_PROGRAM, c.parent, c.threads, c.generations});
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
        Children, ForkedChild,
        ::testing::Values(
                ForkCase{"parent_threads_alive_child_starts_1", "alive", "1", "1"},
                ForkCase{"parent_threads_alive_child_starts_8", "alive", "8", "1"},
                ForkCase{"some_parent_threads_exited_child_starts_1", "alive_and_exited", "1", "1"},
                ForkCase{"some_parent_threads_exited_child_starts_8", "alive_and_exited", "8", "1"},
                ForkCase{"child_forks_again", "alive_and_exited", "8", "2"}),
        ril_dovix_test::ByName());

// exit() at the edges where the end cannot have a buffer's mutex or a thread's exit: the process
// ends in time with status 0.
struct EdgeCase {
    const char* name;
    const char* notUnderTsan;  // Why ThreadSanitizer cannot run the case; null when it can.
};

class ExitAtEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ExitAtEdge, ends_in_time_with_status_0) {
#ifdef RIL_DOVIX_TEST_TSAN
    if (GetParam().notUnderTsan != nullptr) GTEST_SKIP() << GetParam().notUnderTsan;
#endif
    const ChildEnd end = ril_dovix_test::RunProgram({RIL_DOVIX_EXIT_EDGE_PROGRAM, GetParam().name});
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
        Cases, ExitAtEdge,
        ::testing::Values(
                EdgeCase{"stalled_dump", nullptr}, EdgeCase{"stalled_dump_and_recorder", nullptr},
                EdgeCase{"exit_from_a_handler_in_a_stalled_dump",
                         "ThreadSanitizer reports the frees of an exit() from a signal handler"},
                EdgeCase{"first_line_in_last_destructor_round", kTsanLastRound}),
        ril_dovix_test::ByName());

}  // namespace
