/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/descriptors.h"

extern char** environ;

namespace ril_dovix_test {

bool ChildEnd::Clean() const {
    return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ChildEnd::Describe() const {
    std::string text;
    if (hung) {
        text = "hung";
    } else if (WIFSIGNALED(status)) {
        text = "killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        text = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (!output.empty()) text += "; it wrote: " + output;
    return text;
}

ChildEnd WaitForChild(pid_t pid, int seconds) {
    ChildEnd end;
    // Polled rather than woken by SIGCHLD, which the test's own handlers must not depend on.
    for (long tick = 0; tick < seconds * 1000L; ++tick) {
        const pid_t done = waitpid(pid, &end.status, WNOHANG);
        if (done == pid) return end;
        if (done < 0) {
            ADD_FAILURE() << "waitpid(" << pid << ") failed";
            end.hung = true;
            return end;
        }
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    end.hung = true;
    if (getpgid(pid) == pid) kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return end;
}

ChildEnd ForkAndWait(const std::function<int()>& body, int seconds) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        ChildEnd end;
        end.hung = true;
        return end;
    }
    return WaitForChild(pid, seconds);
}

ChildEnd RunProgram(const std::vector<std::string>& argv, int seconds) {
    MemoryFile errors;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors.fd(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ChildEnd end;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(spawned);
        end.hung = true;
        return end;
    }
    end = WaitForChild(pid, seconds);
    end.output = errors.Read();
    return end;
}

void RunInChild(const std::function<void()>& body) {
    const ChildEnd end = ForkAndWait([&body] {
        body();
        // GoogleTest has already printed each failure; the exit status carries the verdict.
        fflush(stdout);
        fflush(stderr);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(end.Clean()) << "child: " << end.Describe();
}

}  // namespace ril_dovix_test
