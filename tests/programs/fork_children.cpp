/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A radio service that forks after its threads recorded: four threads record and are still alive
// at the fork; with PARENT "alive_and_exited" four more recorded and exited before it.
// The child starts
// THREADS threads that each record into both buffers, joins them, dumps, checks that the dump
// holds a line of each of its threads under that thread's own id, and ends with exit(), which
// runs the library's release at exit. With GENERATIONS 2 the child first forks a child of its own
// that does the same. Exits 0 when every child ended cleanly; a child's failure is written to
// standard error.
//
// Usage: fork_children alive|alive_and_exited THREADS GENERATIONS

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "HalDebug.h"

namespace {

constexpr int kParentThreads = 4;

std::atomic<bool> gStop{false};
std::atomic<int> gRecorded{0};

// Records, then waits until gStop, alive and idle: the fork finds it inside no call of the
// library, as a child's allocations then have nothing in flight of the parent's threads.
void* recordAndWait(void*) {
    HalDebug& hal = HalDebug::getInstance();
    for (int n = 0; n < 100; ++n) {
        hal.debug(n % 2 == 0 ? "parent general" : "parent priority",
                  n % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY);
    }
    gRecorded.fetch_add(1);
    while (!gStop.load()) usleep(1000);
    return nullptr;
}

void* recordAndExit(void*) {
    for (int n = 0; n < 100; ++n) HalDebug::getInstance().debug("parent", HALDEBUG_BUF_GENERAL);
    return nullptr;
}

// A child's thread: its own lines, which name its id.
void* recordInChild(void* arg) {
    const long index = reinterpret_cast<long>(arg);
    HalDebug& hal = HalDebug::getInstance();
    const std::string line = "child " + std::to_string(getpid()) + " thread " +
                             std::to_string(index) + " tid " + std::to_string(gettid());
    for (int n = 0; n < 20; ++n) {
        hal.debug(line.c_str(), HALDEBUG_BUF_GENERAL);
        hal.debug(line.c_str(), HALDEBUG_BUF_PRIORITY);
    }
    return nullptr;
}

std::string readAll(int fd) {
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    for (ssize_t n; (n = pread(fd, chunk, sizeof(chunk), offset)) > 0; offset += n) {
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Whether pid ended with exit status 0; says why not on standard error.
bool endedCleanly(pid_t pid, const char* what) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        fprintf(stderr, "%s: waitpid failed\n", what);
        return false;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "%s killed by signal %d\n", what, WTERMSIG(status));
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: exit status %d\n", what, WEXITSTATUS(status));
        return false;
    }
    return true;
}

// The body of a forked child; returns its exit status.
int child(long threads, long generations) {
    if (generations > 1) {
        fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) exit(child(threads, generations - 1));
        if (!endedCleanly(pid, "grandchild")) return 1;
    }
    std::vector<pthread_t> started(static_cast<size_t>(threads));
    for (long i = 0; i < threads; ++i) {
        if (pthread_create(&started[i], nullptr, recordInChild, reinterpret_cast<void*>(i)) != 0) {
            return 2;
        }
    }
    for (long i = 0; i < threads; ++i) {
        pthread_join(started[i], nullptr);
    }
    const int fd = memfd_create("fork_children", MFD_CLOEXEC);
    if (fd < 0 || HalDebug::getInstance().dump(fd) != 0) return 2;
    const std::string text = readAll(fd);
    close(fd);
    // Each thread's line names its tid, which must be the id in the line's bracket.
    for (long i = 0; i < threads; ++i) {
        const std::string head =
                "child " + std::to_string(getpid()) + " thread " + std::to_string(i) + " tid ";
        const size_t at = text.find("] " + head);
        if (at == std::string::npos) {
            fprintf(stderr, "child %d: no line of its thread %ld\n", getpid(), i);
            return 1;
        }
        const size_t open = text.rfind('[', at);
        const std::string bracket = text.substr(open + 1, at - open - 1);
        const size_t tidAt = at + 2 + head.size();
        const std::string tid = text.substr(tidAt, text.find('\n', tidAt) - tidAt);
        if (bracket != tid) {
            fprintf(stderr, "child %d: thread %ld (tid %s) recorded under [%s]\n", getpid(), i,
                    tid.c_str(), bracket.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "alive") != 0 && strcmp(argv[1], "alive_and_exited") != 0)) {
        fprintf(stderr, "usage: %s alive|alive_and_exited THREADS GENERATIONS\n", argv[0]);
        return 2;
    }
    const bool someExited = strcmp(argv[1], "alive_and_exited") == 0;
    const long threads = strtol(argv[2], nullptr, 10);
    const long generations = strtol(argv[3], nullptr, 10);

    HalDebug::getInstance().debug("parent main", HALDEBUG_BUF_GENERAL);
    if (someExited) {
        pthread_t exited[kParentThreads];
        for (pthread_t& thread : exited) {
            if (pthread_create(&thread, nullptr, recordAndExit, nullptr) != 0) return 2;
        }
        for (pthread_t thread : exited) pthread_join(thread, nullptr);
    }
    pthread_t alive[kParentThreads];
    for (pthread_t& thread : alive) {
        if (pthread_create(&thread, nullptr, recordAndWait, nullptr) != 0) return 2;
    }
    while (gRecorded.load() < kParentThreads) usleep(100);

    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) exit(child(threads, generations));
    const bool clean = endedCleanly(pid, "child");

    gStop.store(true);
    for (pthread_t thread : alive) pthread_join(thread, nullptr);
    return clean ? 0 : 1;
}
