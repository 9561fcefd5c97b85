/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/child_process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "support/descriptors.h"

extern char** environ;

namespace ril_dovix_test {

bool ChildEnd::Clean() const {
    return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ChildEnd::Describe() const {
    std::string text;
    if (hung) {
        text = "hung (" + hang + ")";
    } else if (WIFSIGNALED(status)) {
        text = "killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        text = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (!output.empty()) text += "; it wrote: " + output;
    return text;
}

namespace {

// The CPU time, in clock ticks, that process pid has used with its children that it waited for,
// and its parent's id; false when it cannot be read (it has just been reaped).
bool ReadCpuTicks(pid_t pid, long long* ticks, pid_t* parent) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    char text[1024];
    const size_t length = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[length] = '\0';
    // The command name in parentheses may hold anything; the fields follow its last ')'.
    const char* fields = strrchr(text, ')');
    int ppid = 0;
    long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    if (fields == nullptr ||
        sscanf(fields + 1, " %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld", &ppid,
               &utime, &stime, &cutime, &cstime) != 5) {
        return false;
    }
    *ticks = utime + stime + cutime + cstime;
    *parent = ppid;
    return true;
}

// The CPU time that pid and every process below it have used: it keeps changing while any of
// them runs, a child that works while its parent waits for it included.
long long TreeCpuTicks(pid_t pid) {
    std::multimap<pid_t, std::pair<pid_t, long long>> children;  // Parent -> (child, ticks).
    long long total = 0;
    pid_t parent = 0;
    ReadCpuTicks(pid, &total, &parent);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return total;
    while (const struct dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long id = strtol(entry->d_name, &end, 10);
        long long ticks = 0;
        if (*end == '\0' && id > 0 && ReadCpuTicks(static_cast<pid_t>(id), &ticks, &parent)) {
            children.emplace(parent, std::make_pair(static_cast<pid_t>(id), ticks));
        }
    }
    closedir(proc);
    std::vector<pid_t> below = {pid};
    while (!below.empty()) {
        const pid_t next = below.back();
        below.pop_back();
        const auto range = children.equal_range(next);
        for (auto it = range.first; it != range.second; ++it) {
            total += it->second.second;
            below.push_back(it->second.first);
        }
    }
    return total;
}

// Seconds on the monotonic clock.
double Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

ChildEnd WaitForChild(pid_t pid, int idleSeconds) {
    ChildEnd end;
    // Below a fifth of a core the tree only waits: four threads that poll a flag every
    // millisecond use 3% of one natively and 7% under qemu, a thread that works, even slowly on a
    // loaded machine, far more.
    const double busyShare = 0.2;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double start = Now();
    double checked = start;
    double idleFor = 0;
    long long ticks = TreeCpuTicks(pid);
    // Polled rather than woken by SIGCHLD, which the test's own handlers must not depend on; the
    // CPU time is read about once a second.
    for (;;) {
        const pid_t done = waitpid(pid, &end.status, WNOHANG);
        if (done == pid) return end;
        if (done < 0) {
            ADD_FAILURE() << "waitpid(" << pid << ") failed";
            end.hung = true;
            end.hang = "waitpid failed";
            return end;
        }
        const double now = Now();
        if (now - start >= kMostSeconds) {
            end.hang = "still running after " + std::to_string(kMostSeconds) + " s";
            break;
        }
        if (now - checked >= 1) {
            const long long used = TreeCpuTicks(pid);
            const bool busy = static_cast<double>(used - ticks) >=
                              busyShare * ticksPerSecond * (now - checked);
            idleFor = busy ? 0 : idleFor + (now - checked);
            ticks = used;
            checked = now;
            if (idleFor >= idleSeconds) {
                end.hang = "nearly no CPU time used for " + std::to_string(idleSeconds) + " s";
                break;
            }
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

ChildEnd ForkAndWait(const std::function<int()>& body, int idleSeconds) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        ChildEnd end;
        end.hung = true;
        end.hang = "fork failed";
        return end;
    }
    return WaitForChild(pid, idleSeconds);
}

ChildEnd RunProgram(const std::vector<std::string>& argv, int idleSeconds) {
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
        end.hang = "not started";
        return end;
    }
    end = WaitForChild(pid, idleSeconds);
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
