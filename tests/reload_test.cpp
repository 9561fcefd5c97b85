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
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/property_keys.h"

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

// Forks and returns the child's wait status; the child runs body and exits with its result.
int ForkAndWait(int (*body)(void*), void* arg) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body(arg));
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// In a child forked while the library is loaded: the id in a line recorded there is the child's,
// not the cached id of the thread that forked.
int RecordInChild(void* arg) {
    Library* lib = static_cast<Library*>(arg);
    HalDebug* hal = lib->getInstance();
    lib->debug(hal, "from the child", HALDEBUG_BUF_PRIORITY);
    const std::string expected = "[" + std::to_string(getpid()) + "] from the child\n";
    const std::string text = lib->DumpText(hal);
    return text.find(expected) != std::string::npos ? 0 : 1;
}

int DoNothing(void*) {
    return 0;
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
                EXPECT_EQ(0, ForkAndWait(RecordInChild, &lib));
            }
        }
        ASSERT_NO_FATAL_FAILURE(lib.Unload());
        // The library's fork handler went with it: a fork now runs no handler of unmapped code.
        EXPECT_EQ(0, ForkAndWait(DoNothing, nullptr));
    }
}

}  // namespace
