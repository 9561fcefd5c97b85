/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/write_interposer.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "thread_annotations.h"

namespace ril_dovix_test {
namespace {

// Counts write() and fsync() calls per descriptor, then passes each call to the hook, the chosen
// error or the system call. In both descriptor variables -1 means that none is set.
std::atomic<int> gHookedFd{-1};
WriteHook* gHook = nullptr;  // Read only while a hook is set.
std::atomic<size_t> gHookCalls{0};
std::atomic<int> gFsyncFailingFd{-1};
std::atomic<int> gFsyncError{0};

struct Counts {
    std::mutex lock;
    std::map<int, int> writes GUARDED_BY(lock);
    std::map<int, int> fsyncs GUARDED_BY(lock);
};

// Never destroyed: write() may still be called while the program exits.
Counts& counts() {
    static Counts* c = new Counts;
    return *c;
}

void count(std::map<int, int> Counts::*which, int fd) {
    Counts& c = counts();
    std::lock_guard<std::mutex> lock(c.lock);
    ++(c.*which)[fd];
}

}  // namespace

void SetWriteHook(int fd, WriteHook hook) {
    ClearWriteHook();
    gHook = new WriteHook(std::move(hook));
    gHookCalls.store(0);
    // Stored last, so that a write() that matches the descriptor finds the hook in place and the
    // count at 0.
    gHookedFd.store(fd);
}

void ClearWriteHook() {
    // Unset first, so that a write() from here on goes to the system call, not to the deleted
    // hook.
    gHookedFd.store(-1);
    delete gHook;
    gHook = nullptr;
}

void SetFsyncError(int fd, int error) {
    gFsyncError.store(error);
    gFsyncFailingFd.store(error == 0 ? -1 : fd);
}

ssize_t RealWrite(int fd, const void* data, size_t size) {
    // Calling write() here would come back to the replacement below and recurse.
    return syscall(SYS_write, fd, data, size);
}

int WriteCalls(int fd) {
    Counts& c = counts();
    std::lock_guard<std::mutex> lock(c.lock);
    // A descriptor never written to gets a new entry of 0.
    return c.writes[fd];
}

int FsyncCalls(int fd) {
    Counts& c = counts();
    std::lock_guard<std::mutex> lock(c.lock);
    return c.fsyncs[fd];
}

}  // namespace ril_dovix_test

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using namespace ril_dovix_test;
    count(&Counts::writes, fd);
    // Without the check for fd >= 0, write(-1) would match the unset value and call through a null
    // hook.
    if (fd >= 0 && fd == gHookedFd.load()) return (*gHook)(gHookCalls++, fd, data, size);
    return RealWrite(fd, data, size);
}

extern "C" int fsync(int fd) {
    using namespace ril_dovix_test;
    count(&Counts::fsyncs, fd);
    if (fd >= 0 && fd == gFsyncFailingFd.load()) {
        errno = gFsyncError.load();
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}
