/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// Child processes watched for a hang: a fork or a program that hangs fails its test and is killed,
// and never stalls the suite. A child is taken to hang when it and the processes below it have used
// nearly no CPU time for a while (a deadlock, or a wait that never ends, beside threads that only
// poll), or when it is still running at an absolute limit (a loop that never ends). A child that is
// only slow, as under an emulator or on a loaded machine with few cores, keeps using CPU time and
// is left to finish.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ril_dovix_test {

// A child that has used nearly no CPU time (under a fifth of a core) for this long is taken to
// hang: far above any pause of a running test, even under a sanitizer or an emulator.
inline constexpr int kHangSeconds = 30;
// A child still running after this long is taken to hang whatever it does; below ctest's limit of
// a test (300 s), so that the test reports it.
inline constexpr int kMostSeconds = 240;

// How a child process ended.
struct ChildEnd {
    bool hung = false;   // Taken to hang (see above); it was killed.
    std::string hang;    // Which limit it reached, when it hung.
    int status = 0;      // The wait status, when it did not hang.
    std::string output;  // What a program wrote to its standard error (RunProgram only).

    // Whether it exited with status 0.
    bool Clean() const;
    // "exit status 1", "killed by signal 11", "hung" and what it wrote, for a failure message.
    std::string Describe() const;
};

// Waits for the child pid until it ends, or until it and the processes below it have used nearly
// no CPU time for idleSeconds, or for kMostSeconds in all. One taken to hang is killed, with its
// whole process group when it leads one.
ChildEnd WaitForChild(pid_t pid, int idleSeconds = kHangSeconds);

// Forks; the child runs body and ends with _exit() of what body returns. Returns how it ended.
ChildEnd ForkAndWait(const std::function<int()>& body, int idleSeconds = kHangSeconds);

// Starts the program argv[0] with the arguments that follow, in a process group of its own, and
// waits for it as WaitForChild does: on a hang the group goes, the program's children included.
ChildEnd RunProgram(const std::vector<std::string>& argv, int idleSeconds = kHangSeconds);

// Runs body in a forked child and fails the calling test unless the child ends cleanly with no
// failed assertion, without a hang. The process-wide state (properties, HalDebug::fEnabled,
// initFlag, the instance, the buffer table) is as at load in the child as long as the test
// process itself never touches it: tests that need a fresh start do all their work inside body.
void RunInChild(const std::function<void()>& body);

}  // namespace ril_dovix_test
