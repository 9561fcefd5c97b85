/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What recording threads keep on the heap: a small, fixed amount each, whatever the lengths of the
// lines that their appends evicted, however many of them sit idle afterwards.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/heap_use.h"
#include "support/property_keys.h"
#include "support/sanitizers.h"
#include "support/thread_pool.h"

namespace {

using ril_dovix_test::HeapBytesInUse;

// What one thread that recorded may keep: its spare list, one small line and their allocator
// overhead. The library states about 400 bytes.
constexpr size_t kBytesPerThread = 512;
constexpr size_t kGeneralLimit = 262144;

using ril_dovix_test::ThreadPool;

// A message whose line, recorded by the calling thread, is lineBytes long.
std::string MessageOfLine(size_t lineBytes) {
    return ril_dovix_test::FixedLengthMessage(gettid(), lineBytes, "line");
}

// The heap that idle threads hold of their own without recording: std::thread's state and the C
// library's, such as the allocator's cache of a thread that allocated once. Measured with a pool
// that stays alive, so that a later pool reuses none of it.
size_t QuietThreadsBytes(ThreadPool* quiet, size_t threads) {
    const size_t before = HeapBytesInUse();
    for (size_t i = 0; i < threads; ++i) {
        quiet->Start([] {
            void* block = malloc(64);
            asm volatile("" : : "r"(block) : "memory");
            free(block);
        });
    }
    return HeapBytesInUse() - before;
}

// Starts kThreads threads in a pool with start, and checks that they hold at most kBytesPerThread
// each beyond what as many quiet threads hold.
void ExpectSmallStatePerThread(size_t threads, const std::function<void(ThreadPool*)>& start) {
    ThreadPool quiet(threads);
    const size_t threadsAlone = QuietThreadsBytes(&quiet, threads);
    ThreadPool pool(threads);
    const size_t before = HeapBytesInUse();
    start(&pool);
    const size_t after = HeapBytesInUse();
    EXPECT_LT(after, before + threadsAlone + threads * kBytesPerThread)
            << "grew by " << after - before << " bytes for " << threads << " threads, which hold "
            << threadsAlone << " bytes without recording";
}

class ThreadMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ril_dovix_test::HeapFiguresWork()) {
            GTEST_SKIP() << "the heap figures do not follow allocations under this allocator";
        }
    }
};

// A thread records a line of the whole limit and exits; a new thread records a short line, which
// evicts it, and waits. Sixteen times over: the waiting threads keep nothing of the long lines.
TEST_F(ThreadMemory, a_waiting_thread_keeps_nothing_of_a_long_line_it_evicted) {
    ril_dovix_test::RunInChild([] {
        ril_dovix_test::UseOneHeap();
        HalDebug& log = HalDebug::getInstance();
        log.debug("before", HALDEBUG_BUF_GENERAL);
        constexpr size_t kThreads = 16;
        // At the end the buffer holds one short line, and each waiting thread its own state.
        ExpectSmallStatePerThread(kThreads, [&log](ThreadPool* pool) {
            for (size_t i = 0; i < kThreads; ++i) {
                std::thread([&log] {
                    log.debug(MessageOfLine(kGeneralLimit).c_str(), HALDEBUG_BUF_GENERAL);
                }).join();
                pool->Start([&log] { log.debug("short", HALDEBUG_BUF_GENERAL); });
            }
        });
    });
}

// A full buffer of lines of 4000 bytes; then many threads each record one such line, which evicts
// one, and sit idle. The buffer stays as large; each thread adds only its small state.
TEST_F(ThreadMemory, many_idle_threads_keep_a_small_fixed_amount_each) {
    ril_dovix_test::RunInChild([] {
        ril_dovix_test::UseOneHeap();
        HalDebug& log = HalDebug::getInstance();
        constexpr size_t kLine = 4000;
        const std::string fill = MessageOfLine(kLine);
        for (size_t bytes = 0; bytes + kLine <= kGeneralLimit; bytes += kLine) {
            log.debug(fill.c_str(), HALDEBUG_BUF_GENERAL);
        }
        constexpr size_t kThreads = 64;
        ExpectSmallStatePerThread(kThreads, [&log](ThreadPool* pool) {
            for (size_t i = 0; i < kThreads; ++i) {
                pool->Start(
                        [&log] { log.debug(MessageOfLine(kLine).c_str(), HALDEBUG_BUF_GENERAL); });
            }
        });
    });
}

constexpr char kNestedLine[] = "from the signal handler";
std::atomic<unsigned long> gHandled{0};

void RecordFromHandler(int) {
    HalDebug::getInstance().debug(kNestedLine, HALDEBUG_BUF_PRIORITY);
    gHandled.fetch_add(1);
}

// Waits until the clock is at least 5 ms away from the next second, so that a signal lands
// where neither the interrupted call nor the handler's turns to a new second's date: that step
// takes a lock, which a handler that interrupted it could never take.
void AwayFromASecondsEdge() {
    for (;;) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_nsec > 5000000 && now.tv_nsec < 995000000) return;
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// A thread records into the general buffer in a tight loop while a signal handler on it records
// into the priority buffer, thousands of times: most signals land inside the interrupted call,
// whose spare line is out of the thread's hands then. Both calls' lines must end in a buffer or
// as the one spare: the heap grows by no more than a few lines, however many calls nested.
TEST_F(ThreadMemory, a_debug_nested_in_a_signal_handler_leaks_nothing) {
#ifdef RIL_DOVIX_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer reports the allocations of a debug() in a signal handler";
#endif
    ril_dovix_test::RunInChild([] {
        ril_dovix_test::UseOneHeap();
        ASSERT_EQ(0, property_set(ril_dovix_test::kSizeProperty, "4"));
        HalDebug& log = HalDebug::getInstance();
        struct sigaction action = {};
        action.sa_handler = RecordFromHandler;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(0, sigaction(SIGUSR1, &action, nullptr));

        constexpr char kLine[] = "recorded in a loop";
        std::atomic<bool> ready{false};
        std::atomic<bool> stop{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> done{false};
        std::thread recorder([&] {
            // Both buffers full of lines of the lengths that follow, so that each append evicts
            // exactly one line, of its own length.
            for (int n = 0; n < 200; ++n) {
                log.debug(kLine, HALDEBUG_BUF_GENERAL);
                log.debug(kNestedLine, HALDEBUG_BUF_PRIORITY);
            }
            ready.store(true);
            while (!stop.load(std::memory_order_relaxed)) log.debug(kLine, HALDEBUG_BUF_GENERAL);
            stopped.store(true);
            while (!done.load()) std::this_thread::yield();
        });
        while (!ready.load()) std::this_thread::yield();

        constexpr unsigned long kSignals = 20000;
        const size_t before = HeapBytesInUse();
        for (unsigned long n = 0; n < kSignals; ++n) {
            AwayFromASecondsEdge();
            ASSERT_EQ(0, pthread_kill(recorder.native_handle(), SIGUSR1));
            while (gHandled.load() <= n) {
            }
            // A pause after each, so that no signal lands in the release that may follow a
            // nested call: the handler's own allocation would then interrupt the allocator.
            const auto resume = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
            while (std::chrono::steady_clock::now() < resume) {
            }
        }
        stop.store(true);
        while (!stopped.load()) std::this_thread::yield();
        const size_t after = HeapBytesInUse();
        done.store(true);
        recorder.join();
        // A line, its element and the allocator's overhead are about 130 bytes.
        constexpr size_t kSlack = 16 * 1024;
        EXPECT_LT(after, before + kSlack)
                << "grew by " << after - before << " bytes over " << kSignals << " nested calls";
    });
}

}  // namespace
