/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What recording threads keep on the heap: a small, fixed amount each, whatever the lengths of the
// lines that their appends evicted, however many of them sit idle afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/heap_use.h"

namespace {

using ril_dovix_test::HeapBytesInUse;

// What one thread that recorded may keep: its spare list, one small line and their allocator
// overhead. The library states about 400 bytes.
constexpr size_t kBytesPerThread = 512;
constexpr size_t kGeneralLimit = 262144;

// Threads that each run a body and then wait, alive, until the pool ends.
class IdlePool {
  public:
    explicit IdlePool(size_t capacity) { threads_.reserve(capacity); }
    IdlePool(const IdlePool&) = delete;
    IdlePool& operator=(const IdlePool&) = delete;
    ~IdlePool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // Returns once body has run on a new thread, which then waits.
    void Start(const std::function<void()>& body) {
        threads_.emplace_back([this, body] {
            body();
            std::unique_lock<std::mutex> guard(lock_);
            ++ready_;
            changed_.notify_all();
            changed_.wait(guard, [this] { return released_; });
        });
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return ready_ == threads_.size(); });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_; not annotated, since the waits hold it through std::unique_lock, which
    // the analysis does not follow.
    size_t ready_ = 0;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

// A message whose line, recorded by the calling thread, is lineBytes long.
std::string MessageOfLine(size_t lineBytes) {
    return ril_dovix_test::FixedLengthMessage(gettid(), lineBytes, "line");
}

// The heap that idle threads hold of their own without recording: std::thread's state and the C
// library's, such as the allocator's cache of a thread that allocated once. Measured with a pool
// that stays alive, so that a later pool reuses none of it.
size_t QuietThreadsBytes(IdlePool* quiet, size_t threads) {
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
void ExpectSmallStatePerThread(size_t threads, const std::function<void(IdlePool*)>& start) {
    IdlePool quiet(threads);
    const size_t threadsAlone = QuietThreadsBytes(&quiet, threads);
    IdlePool pool(threads);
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
        ExpectSmallStatePerThread(kThreads, [&log](IdlePool* pool) {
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
        ExpectSmallStatePerThread(kThreads, [&log](IdlePool* pool) {
            for (size_t i = 0; i < kThreads; ++i) {
                pool->Start(
                        [&log] { log.debug(MessageOfLine(kLine).c_str(), HALDEBUG_BUF_GENERAL); });
            }
        });
    });
}

}  // namespace
