/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Child processes with a time limit: a fork or a program that hangs fails its test and is killed,
// and never stalls the suite.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ril_dovix_test {

// A child that has not ended after this long is taken to hang; far above what a run needs, even
// under a sanitizer or an emulator.
inline constexpr int kHangSeconds = 30;

// How a child process ended.
struct ChildEnd {
    bool hung = false;   // Still running at the time limit; it was killed.
    int status = 0;      // The wait status, when it did not hang.
    std::string output;  // What a program wrote to its standard error (RunProgram only).

    // Whether it exited with status 0.
    bool Clean() const;
    // "exit status 1", "killed by signal 11", "hung" and what it wrote, for a failure message.
    std::string Describe() const;
};

// Waits for the child pid for at most seconds. One still running then is killed, with its whole
// process group when it leads one.
ChildEnd WaitForChild(pid_t pid, int seconds = kHangSeconds);

// Forks; the child runs body and ends with _exit() of what body returns. Returns how it ended.
ChildEnd ForkAndWait(const std::function<int()>& body, int seconds = kHangSeconds);

// Starts the program argv[0] with the arguments that follow, in a process group of its own, and
// waits for it as WaitForChild does: on a hang the group goes, the program's children included.
ChildEnd RunProgram(const std::vector<std::string>& argv, int seconds = kHangSeconds);

// Runs body in a forked child and fails the calling test unless the child ends cleanly with no
// failed assertion, within kHangSeconds. The process-wide state (properties, HalDebug::fEnabled,
// initFlag, the instance, the buffer table) is as at load in the child as long as the test
// process itself never touches it: tests that need a fresh start do all their work inside body.
void RunInChild(const std::function<void()>& body);

}  // namespace ril_dovix_test
