/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Replaces write() and fsync() for the whole test program, so that the library's own calls reach
// them: link write_interposer.cpp into one test program of its own, built with exported symbols.
// Calls go on to the system calls unless a hook or an error is set for their descriptor.

#include <stddef.h>
#include <sys/types.h>

#include <functional>

namespace ril_dovix_test {

// Stands in for write() on the hooked descriptor. call counts the write() calls on it from 0.
using WriteHook = std::function<ssize_t(size_t call, int fd, const void* data, size_t size)>;

// Routes write() on fd to hook from now on. Set and clear it only while no dump runs.
void SetWriteHook(int fd, WriteHook hook);
void ClearWriteHook();

// Makes fsync() on fd fail with error from now on; error 0 lets it through again.
void SetFsyncError(int fd, int error);

// The system call itself.
ssize_t RealWrite(int fd, const void* data, size_t size);

// How many times write() and fsync() were called on fd since the program started.
int WriteCalls(int fd);
int FsyncCalls(int fd);

}  // namespace ril_dovix_test
