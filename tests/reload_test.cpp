/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Loads and unloads libril_dovix several times in one process. Each load must start over: recording
// on, the buffer table at its load values, and a new instance on the first getInstance(). The
// host layer stays loaded throughout, so properties set through it reach every load. This program
// does not link the library: it loads a small C-linkage shim module that does, so that closing the
// shim drops the library's only reference.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/crash_detail_stand_in.h"
#include "support/dump_text.h"
#include "support/env_knob.h"
#include "support/heap_use.h"
#include "support/log_capture.h"
#include "support/property_keys.h"
#include "support/sanitizers.h"
#include "support/thread_pool.h"

namespace {

using namespace ril_dovix_test;

// The library's entry points, through the shim.
struct Library {
    void* handle = nullptr;
    HalDebug* (*getInstance)() = nullptr;
    void (*debug)(HalDebug*, const char*, int32_t) = nullptr;
    int (*dump)(HalDebug*, int) = nullptr;
    bool* (*enabled)() = nullptr;
    int32_t* (*sizes)() = nullptr;

    template <typename T>
    void Find(T* out, const char* symbol) {
        *out = reinterpret_cast<T>(dlsym(handle, symbol));
        ASSERT_NE(nullptr, *out) << symbol << ": " << dlerror();
    }

    void Load() {
        ASSERT_EQ(nullptr, dlopen(RIL_DOVIX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD));
        handle = dlopen(RIL_DOVIX_SHIM_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
        Find(&getInstance, "reload_shim_get_instance");
        Find(&debug, "reload_shim_debug");
        Find(&dump, "reload_shim_dump");
        Find(&enabled, "reload_shim_enabled");
        Find(&sizes, "reload_shim_sizes");
        // The check after dlclose() is meaningful: a loaded library is found this way.
        void* loaded = dlopen(RIL_DOVIX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, loaded);
        dlclose(loaded);
    }

    void Unload() {
        ASSERT_EQ(0, dlclose(handle)) << dlerror();
        handle = nullptr;
        // Gone for good: no other reference, no unique symbol and no NODELETE keep it mapped.
        void* still = dlopen(RIL_DOVIX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(nullptr, still) << "the library is still loaded after dlclose";
        if (still != nullptr) dlclose(still);
    }

    std::string DumpText(HalDebug* hal) {
        const CapturedDump captured = CaptureDump([&](int fd) { return dump(hal, fd); });
        EXPECT_EQ(0, captured.result);
        return captured.text;
    }
};

// In a child forked while the library is loaded: the id in a line recorded there is the child's,
// not the cached id of the thread that forked.
int RecordInChild(Library* lib) {
    HalDebug* hal = lib->getInstance();
    lib->debug(hal, "from the child", HALDEBUG_BUF_PRIORITY);
    const std::string expected = "[" + std::to_string(getpid()) + "] from the child\n";
    const std::string text = lib->DumpText(hal);
    return text.find(expected) != std::string::npos ? 0 : 1;
}

TEST(Reload, each_load_starts_over_and_unloads_cleanly) {
    constexpr int kCycles = 5;
    constexpr int kDisabledCycle = 3;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("load " + std::to_string(cycle));
        const bool disabled = cycle == kDisabledCycle;
        ASSERT_EQ(0, property_set(kEnableProperty, disabled ? "disable" : ""));
        ASSERT_EQ(0, property_set(kSizeProperty, "1"));

        Library lib;
        ASSERT_NO_FATAL_FAILURE(lib.Load());
        // The state at load, whatever the previous load left.
        EXPECT_TRUE(*lib.enabled());
        EXPECT_EQ(262144, lib.sizes()[0]);
        EXPECT_EQ(8192, lib.sizes()[1]);

        LogCapture log;
        HalDebug* hal = lib.getInstance();
        ASSERT_EQ(hal, lib.getInstance());
        const std::string mine = "load " + std::to_string(cycle);
        lib.debug(hal, mine.c_str(), HALDEBUG_BUF_GENERAL);
        lib.debug(hal, mine.c_str(), HALDEBUG_BUF_PRIORITY);
        lib.debug(hal, std::string(1000, 'x').c_str(), HALDEBUG_BUF_GENERAL);  // Over 1 KiB.
        const std::string text = lib.DumpText(hal);

        if (disabled) {
            EXPECT_FALSE(*lib.enabled());
            EXPECT_EQ("", text);
            EXPECT_EQ(std::vector<std::string>{"HalDebug disabled."}, log.Texts());
        } else {
            // A new instance, sized by this load's reading of the size property.
            EXPECT_EQ(1024, lib.sizes()[0]);
            EXPECT_EQ(1024, lib.sizes()[1]);
            const ParsedDump dump = ParseDump(text);
            ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
            for (const DumpSection& section : dump.sections) {
                EXPECT_EQ(std::vector<std::string>{mine + "\n"}, Messages(section.lines, gettid()))
                        << section.name;
            }
            EXPECT_EQ(1u, log.Texts().size());
            if (cycle == 0) {
                EXPECT_TRUE(ForkAndWait([&lib] { return RecordInChild(&lib); }).Clean());
            }
        }
        ASSERT_NO_FATAL_FAILURE(lib.Unload());
        // The library's fork handler went with it: a fork now runs no handler of unmapped code.
        EXPECT_TRUE(ForkAndWait([] { return 0; }).Clean());
    }
}

}  // namespace

namespace {

// Threads that recorded in a load and live on keep nothing of it once it is unloaded: over many
// cycles the heap stays where it was, a child forked while the pool is loaded records and dumps,
// and the threads exit cleanly after the last unload.
TEST(Reload, live_recording_threads_leave_nothing_after_each_unload) {
    if (!ril_dovix_test::HeapFiguresWork()) {
        GTEST_SKIP() << "the heap figures do not follow allocations under this allocator";
    }
    ril_dovix_test::UseOneHeap();
    ASSERT_EQ(0, property_set(kEnableProperty, ""));
    ASSERT_EQ(0, property_set(kSizeProperty, ""));
    constexpr int kCycles = 20;
    // What the C library itself may keep of a load for each live thread (its thread-local block
    // of the last load) is there after the first cycle; growth after that would be ours.
    constexpr size_t kSlack = 8 * 1024;
    size_t settled = 0;
    {
        // Threads that live across loads, and record in each.
        ThreadPool pool;
        for (int i = 0; i < 8; ++i) pool.Start();
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            SCOPED_TRACE("load " + std::to_string(cycle));
            Library lib;
            ASSERT_NO_FATAL_FAILURE(lib.Load());
            HalDebug* hal = lib.getInstance();
            pool.RunOnEach([&lib, hal](size_t index) {
                // Lines of 200 bytes, which a thread keeps as its spare; more of them than the
                // priority buffer holds, so that appends evict.
                const std::string line =
                        "pool thread " + std::to_string(index) + std::string(150, '.');
                for (int n = 0; n < 50; ++n) lib.debug(hal, line.c_str(), HALDEBUG_BUF_PRIORITY);
            });
            EXPECT_TRUE(ForkAndWait([&lib] { return RecordInChild(&lib); }).Clean());
            ASSERT_NO_FATAL_FAILURE(lib.Unload());
            if (cycle == 1) settled = ril_dovix_test::HeapBytesInUse();
        }
        const size_t afterCycles = ril_dovix_test::HeapBytesInUse();
        EXPECT_LT(afterCycles, settled + kSlack) << "grew by " << afterCycles - settled
                                                 << " bytes over " << kCycles - 2 << " load cycles";
    }
    // The pool has exited, after the library was unmapped.
    EXPECT_LT(ril_dovix_test::HeapBytesInUse(), settled + kSlack);
}

// With the crash details on, each load registers them in the library's own memory and each unload
// takes them back: nothing the crash dumper is told of points into a library that has gone. Pool
// threads record in every load and outlive it, and a child forked while they record keeps them.
TEST(Reload, each_unload_takes_its_crash_details_back) {
    RunInChild([] {
        ASSERT_EQ(0, property_set("persist.vendor.radio.haldebug.crashdetail", "on"));
        ThreadPool pool;
        for (int i = 0; i < 4; ++i) pool.Start();
        for (int cycle = 0; cycle < 5; ++cycle) {
            SCOPED_TRACE("load " + std::to_string(cycle));
            Library lib;
            ASSERT_NO_FATAL_FAILURE(lib.Load());
            HalDebug* hal = lib.getInstance();
            pool.RunOnEach([&lib, hal](size_t index) {
                const std::string line = "pool thread " + std::to_string(index);
                for (int n = 0; n < 500; ++n) {
                    lib.debug(hal, line.c_str(),
                              n % 2 == 0 ? HALDEBUG_BUF_PRIORITY : HALDEBUG_BUF_GENERAL);
                }
            });
            int registered = 0;
            for (const StandInCrashDetail& slot : ril_dovix_stand_in_details) {
                if (!slot.in_use) continue;
                ++registered;
                Dl_info where = {};
                ASSERT_NE(0, dladdr(slot.data, &where));
                EXPECT_NE(nullptr, strstr(where.dli_fname, "libril_dovix.so")) << where.dli_fname;
            }
            EXPECT_EQ(2, registered);
#ifndef RIL_DOVIX_TEST_UNDER_VALGRIND
            // valgrind's leak check in the child counts what the pool's threads held as lost.
            EXPECT_TRUE(ForkAndWait([&lib] { return RecordInChild(&lib); }).Clean());
#endif
            ASSERT_NO_FATAL_FAILURE(lib.Unload());
            for (const StandInCrashDetail& slot : ril_dovix_stand_in_details) {
                EXPECT_EQ(0, slot.in_use);
            }
        }
    });
}

}  // namespace

namespace {

// Threads that recorded exit while the library is unloaded: the library's part of their exit
// either runs before the unload or waits for it to end, and never runs in unmapped code. Each
// cycle loads the library, lets eight threads record and then lets them exit just as dlclose()
// starts.
TEST(Reload, threads_that_recorded_exit_while_the_library_unloads) {
#ifdef RIL_DOVIX_TEST_TSAN
    // Seen with clang 14: the runtime itself gives up within some tens of cycles, asking for shadow
    // memory of a nonsensical size (exit status 66), where the other builds pass 1000.
    GTEST_SKIP() << "ThreadSanitizer's runtime fails in the cycles of loads and thread exits";
#endif
    RunInChild([] {
        // The race of an exit with an unload falls within a short stretch: many cycles find it.
        const unsigned long cycles = EnvKnob("RIL_DOVIX_UNLOAD_CYCLES", 1000);
        constexpr int kThreads = 8;
        for (unsigned long cycle = 0; cycle < cycles; ++cycle) {
            SCOPED_TRACE("load " + std::to_string(cycle));
            Library lib;
            ASSERT_NO_FATAL_FAILURE(lib.Load());
            HalDebug* hal = lib.getInstance();
            std::atomic<int> recorded{0};
            std::atomic<bool> release{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&lib, hal, &recorded, &release, i] {
                    const std::string line = "exiting thread " + std::to_string(i);
                    for (int n = 0; n < 20; ++n) {
                        lib.debug(hal, line.c_str(),
                                  n % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY);
                    }
                    recorded.fetch_add(1);
                    while (!release.load()) std::this_thread::yield();
                });
            }
            while (recorded.load() < kThreads) std::this_thread::yield();
            release.store(true);
            // From cycle to cycle the unload starts a little later after the threads' exits.
            const auto start =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(cycle % 20);
            while (std::chrono::steady_clock::now() < start) {
            }
            lib.Unload();
            for (std::thread& thread : threads) thread.join();
            if (HasFatalFailure()) return;
        }
    });
}

// The library as loaded now, for a thread-specific key's destructor.
Library* gLoaded = nullptr;
pthread_key_t gRoundKey;

// Sets its value again until the C library's last round of destructors, then records the
// thread's first line: the library registers the thread, but no further round runs its key's
// destructor.
void RecordInLastDestructorRound(void* value) {
    const intptr_t round = reinterpret_cast<intptr_t>(value);
    if (round < PTHREAD_DESTRUCTOR_ITERATIONS) {
        pthread_setspecific(gRoundKey, reinterpret_cast<void*>(round + 1));
        return;
    }
    gLoaded->debug(gLoaded->getInstance(), "first line, in the last destructor round",
                   HALDEBUG_BUF_GENERAL);
}

// A thread whose first line comes from the last destructor round has exited, and another thread
// has recorded and exited after it: the unload still ends, in time.
TEST(Reload, unloads_after_a_thread_recorded_first_in_the_last_destructor_round) {
#ifdef RIL_DOVIX_TEST_TSAN
    GTEST_SKIP() << kTsanLastRound;
#endif
    RunInChild([] {
        Library lib;
        ASSERT_NO_FATAL_FAILURE(lib.Load());
        gLoaded = &lib;
        lib.debug(lib.getInstance(), "main", HALDEBUG_BUF_GENERAL);
        ASSERT_EQ(0, pthread_key_create(&gRoundKey, RecordInLastDestructorRound));
        std::thread([] {
            pthread_setspecific(gRoundKey, reinterpret_cast<void*>(intptr_t{1}));
        }).join();
        EXPECT_NE(std::string::npos, lib.DumpText(lib.getInstance())
                                             .find("] first line, in the last destructor round\n"));
        // Its thread-local block is likely the one the exited thread's was.
        std::thread([&lib] {
            lib.debug(lib.getInstance(), "next thread", HALDEBUG_BUF_GENERAL);
        }).join();
        ASSERT_NO_FATAL_FAILURE(lib.Unload());
        pthread_key_delete(gRoundKey);
    });
}

}  // namespace
