/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Lock contracts that clang checks with -Wthread-safety; other compilers see nothing.
//
// With libc++ and _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS, std::mutex is a capability and
// std::lock_guard a scoped one, so these attributes name std::mutex objects directly.

#if defined(__clang__)
#define RIL_DOVIX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define RIL_DOVIX_THREAD_ATTRIBUTE(x)
#endif

// The type is a lock: a capability that functions acquire and release.
#define CAPABILITY(name) RIL_DOVIX_THREAD_ATTRIBUTE(capability(name))
// The type holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY RIL_DOVIX_THREAD_ATTRIBUTE(scoped_lockable)
// The member or variable is read and written only with the lock held.
#define GUARDED_BY(lock) RIL_DOVIX_THREAD_ATTRIBUTE(guarded_by(lock))
// The function runs only with the locks held.
#define REQUIRES(...) RIL_DOVIX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function returns with the locks held, which it did not hold on entry.
#define ACQUIRE(...) RIL_DOVIX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function returns with the locks released, which it held on entry.
#define RELEASE(...) RIL_DOVIX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function is not checked; each use says why.
#define NO_THREAD_SAFETY_ANALYSIS RIL_DOVIX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
