/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Which sanitizer the tests are built with, for the few that must know: RIL_DOVIX_TEST_ASAN or
// RIL_DOVIX_TEST_TSAN is defined, with clang's and with g++'s spellings.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIL_DOVIX_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define RIL_DOVIX_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(RIL_DOVIX_TEST_ASAN)
#define RIL_DOVIX_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(RIL_DOVIX_TEST_TSAN)
#define RIL_DOVIX_TEST_TSAN 1
#endif

namespace ril_dovix_test {

// Why a child forked from a process with threads cannot start threads of its own in this build,
// or null where it can. RIL_DOVIX_TEST_CROSS_EMULATED is defined for tests run under qemu-user.
inline const char* ChildThreadsUnsupported() {
#if defined(RIL_DOVIX_TEST_ASAN)
    return "AddressSanitizer's allocator is not fork-safe with threads here";
#elif defined(RIL_DOVIX_TEST_TSAN)
    return "ThreadSanitizer ends a child of a threaded process once it starts a thread";
#elif defined(RIL_DOVIX_TEST_CROSS_EMULATED)
    return "qemu-user fails to start a thread in a child of a threaded process";
#else
    return nullptr;
#endif
}

// Why a test that records from the last round of thread-specific key destructors is left out
// under ThreadSanitizer: it finishes its own record of a thread in an earlier round, and code
// built for it crashes when it runs after that.
inline constexpr char kTsanLastRound[] =
        "ThreadSanitizer has finished the thread before the last destructor round";

}  // namespace ril_dovix_test
