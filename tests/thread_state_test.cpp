/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What the library keeps per thread survives the two events that cut a call short: a fork that
// catches other threads inside debug(), and an allocation that fails inside debug(). Either way a
// thread's record goes on serving lines, and a record handed to another thread holds nothing
// (the library asserts that, so these tests are meant for builds with asserts on).
//
// This program replaces the global operator new: every allocation is counted per thread, and a
// thread can have one of its next allocations fail.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/env_knob.h"
#include "support/sanitizers.h"

#if !defined(RIL_DOVIX_TEST_ASAN) && !defined(RIL_DOVIX_TEST_TSAN) && \
        !defined(RIL_DOVIX_TEST_UNDER_VALGRIND)
// The sanitizers and valgrind bring allocators of their own, which these would replace.
#define RIL_DOVIX_TEST_COUNTS_ALLOCATIONS 1

namespace {

// Allocations made by this thread, and the countdown to the one that fails (0: none fails).
__thread unsigned long tAllocations = 0;
__thread unsigned long tFailIn = 0;

}  // namespace

void* operator new(size_t size) {
    ++tAllocations;
    if (tFailIn != 0 && --tFailIn == 0) throw std::bad_alloc();
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
// g++ sees the pair malloc() and free() through these as a mismatch of new and free().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
    free(block);
}
void operator delete(void* block, size_t) noexcept {
    free(block);
}
#endif

namespace {

using ril_dovix_test::ChildEnd;

// Whether the dump of hal holds text.
bool DumpHolds(HalDebug& hal, const std::string& text) {
    return ril_dovix_test::DumpText(hal).find(text) != std::string::npos;
}

// Forks again and again while threads of the parent record, so that many forks catch some of
// them inside debug(), halfway through building or giving back their spare lines. Each child
// starts threads that record, which takes the records of the parent's threads, and exits.
TEST(ThreadState, a_fork_child_hands_out_the_records_of_threads_caught_inside_a_call) {
    if (const char* why = ril_dovix_test::ChildThreadsUnsupported()) GTEST_SKIP() << why;
    const unsigned long forks = ril_dovix_test::EnvKnob("RIL_DOVIX_FORKS", 200) / 5;
    if (forks == 0) GTEST_SKIP() << "RIL_DOVIX_FORKS is below 5";
    ril_dovix_test::RunInChild([forks] {
        HalDebug& hal = HalDebug::getInstance();
        std::atomic<bool> stop{false};
        std::vector<std::thread> recorders;
        for (int i = 0; i < 8; ++i) {
            recorders.emplace_back([&hal, &stop, i] {
                const auto buffer = i % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
                // Lines of several lengths, so that the spare is sometimes kept and sometimes
                // released.
                const std::string lines[] = {"parent " + std::to_string(i), std::string(300, 'p'),
                                             std::string(90, 'q')};
                for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    hal.debug(lines[n % 3].c_str(), buffer);
                }
            });
        }
        unsigned long failed = 0;
        for (unsigned long round = 0; round < forks; ++round) {
            const pid_t pid = fork();
            ASSERT_NE(-1, pid);
            if (pid == 0) {
                std::vector<std::thread> threads;
                for (int i = 0; i < 8; ++i) {
                    threads.emplace_back([&hal, i] {
                        const std::string line = "child thread " + std::to_string(i);
                        for (int n = 0; n < 50; ++n) hal.debug(line.c_str(), HALDEBUG_BUF_GENERAL);
                    });
                }
                for (std::thread& thread : threads) thread.join();
                _exit(DumpHolds(hal, "] child thread 7\n") ? 0 : 3);
            }
            const ChildEnd end = ril_dovix_test::WaitForChild(pid);
            if (!end.Clean()) {
                ++failed;
                ADD_FAILURE() << "child " << round << ": " << end.Describe();
            }
        }
        stop = true;
        for (std::thread& thread : recorders) thread.join();
        EXPECT_EQ(0u, failed) << "of " << forks << " children";
    });
}

#ifdef RIL_DOVIX_TEST_COUNTS_ALLOCATIONS
// Records count lines of text from this thread; returns the allocations made per line.
double AllocationsPerLine(HalDebug& hal, const std::string& text, int count) {
    const unsigned long before = tAllocations;
    for (int n = 0; n < count; ++n) hal.debug(text.c_str(), HALDEBUG_BUF_GENERAL);
    return static_cast<double>(tAllocations - before) / count;
}
#endif

// A thread whose call throws std::bad_alloc, at each allocation that the call makes, records on
// as before: with its record and its spare (as few allocations a line as before), and a thread
// that takes its record after it exits finds the record empty.
TEST(ThreadState, a_failed_allocation_inside_debug_leaves_the_thread_as_before) {
#ifndef RIL_DOVIX_TEST_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "the sanitizer's or valgrind's allocator cannot be replaced here";
#else
    ril_dovix_test::RunInChild([] {
        HalDebug& hal = HalDebug::getInstance();
        const std::string steady = "a steady line of about the length of a radio message, 64 b";
        // Longer than any spare that a thread keeps, so that building it allocates.
        const std::string big(1000, 'x');
        std::thread([&] {
            // Fill the buffer, so that each line evicts one and reuses its element.
            AllocationsPerLine(hal, steady, 10000);
            const double before = AllocationsPerLine(hal, steady, 2000);
            int thrown = 0;
            for (unsigned long failAt = 1; failAt <= 4; ++failAt) {
                const std::string message = big + std::to_string(failAt);
                tFailIn = failAt;
                bool threw = false;
                try {
                    hal.debug(message.c_str(), HALDEBUG_BUF_GENERAL);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                // A call that made fewer allocations than failAt left the countdown running.
                if (tFailIn != 0) {
                    tFailIn = 0;
                    continue;
                }
                EXPECT_TRUE(threw) << "allocation " << failAt;
                ++thrown;
                const double after = AllocationsPerLine(hal, steady, 2000);
                EXPECT_LE(after, before + 0.01) << "after a failure at allocation " << failAt;
            }
            EXPECT_GE(thrown, 2) << "the long line made fewer allocations than planned";
            EXPECT_FALSE(DumpHolds(hal, big + "1\n"));
            hal.debug("the failing thread's last line", HALDEBUG_BUF_GENERAL);
        }).join();
        // Another thread takes the exited thread's record.
        std::thread([&] { hal.debug("the next thread's line", HALDEBUG_BUF_GENERAL); }).join();
        EXPECT_TRUE(DumpHolds(hal, "] the failing thread's last line\n"));
        EXPECT_TRUE(DumpHolds(hal, "] the next thread's line\n"));
    });
#endif
}

}  // namespace
