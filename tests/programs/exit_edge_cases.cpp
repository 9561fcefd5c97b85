/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A radio service that calls exit() at an edge of the library's life; exits 0 when the process
// ends cleanly, 2 when the case could not be set up. CASE is one of:
//
// - stalled_dump: a thread dumps into a pipe that is full and that nobody reads, so that the
//   dump waits in write() with a buffer's mutex held; then exit().
// - stalled_dump_and_recorder: the same, with a thread waiting in debug() for that mutex.
// - exit_from_a_handler_in_a_stalled_dump: the main thread dumps into such a pipe, and a signal
//   handler that interrupts that dump calls exit() on the same thread, which holds the mutex.
// - first_line_in_last_destructor_round: a thread's first line is recorded from a
//   thread-specific key's destructor in the C library's last round of them, after which no
//   destructor of the library's own key runs for that thread; the thread exits, another thread
//   records and exits, then exit().
//
// Usage: exit_edge_cases CASE

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "HalDebug.h"

namespace {

int gPipe[2] = {-1, -1};
std::atomic<bool> gRecorderStarted{false};

void* dumpIntoPipe(void*) {
    HalDebug::getInstance().dump(gPipe[1]);
    return nullptr;
}

void* recordBehindTheDump(void*) {
    gRecorderStarted.store(true);
    HalDebug::getInstance().debug("waits for the dump", HALDEBUG_BUF_GENERAL);
    return nullptr;
}

// Starts a dump that stalls on a full pipe, and with a recorder a thread that waits behind it.
int stallDump(bool recorder) {
    if (pipe(gPipe) != 0) return 2;
    // A small pipe, so that a few lines fill it.
    const int capacity = fcntl(gPipe[1], F_SETPIPE_SZ, 4096);
    if (capacity <= 0) return 2;
    HalDebug& hal = HalDebug::getInstance();
    const std::string line(1000, 'x');
    // Three times what the pipe holds, in the general buffer, which dump() writes first.
    for (int bytes = 0; bytes < 3 * capacity; bytes += 1000) {
        hal.debug(line.c_str(), HALDEBUG_BUF_GENERAL);
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, dumpIntoPipe, nullptr) != 0) return 2;
    // The dump has stalled once the pipe holds lines and takes no more for 20 ms.
    for (int queued = 0, before = -1, still = 0; still < 20; before = queued) {
        usleep(1000);
        if (ioctl(gPipe[0], FIONREAD, &queued) != 0) return 2;
        still = queued > 0 && queued == before ? still + 1 : 0;
    }
    if (recorder) {
        if (pthread_create(&thread, nullptr, recordBehindTheDump, nullptr) != 0) return 2;
        while (!gRecorderStarted.load()) usleep(1000);
    }
    // Time for the dump to be inside write() and the recorder inside debug().
    usleep(50000);
    exit(0);
}

void exitFromHandler(int) {
    exit(0);
}

// The main thread's own dump stalls, with the general buffer's mutex held, and a timer's signal
// handler then calls exit().
int exitFromHandlerInStalledDump() {
    if (pipe(gPipe) != 0 || fcntl(gPipe[1], F_SETPIPE_SZ, 4096) <= 0) return 2;
    HalDebug& hal = HalDebug::getInstance();
    const std::string line(1000, 'x');
    for (int n = 0; n < 20; ++n) hal.debug(line.c_str(), HALDEBUG_BUF_GENERAL);
    struct sigaction action = {};
    action.sa_handler = exitFromHandler;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, nullptr) != 0) return 2;
    const struct itimerval timer = {{0, 0}, {0, 100000}};
    if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) return 2;
    hal.dump(gPipe[1]);
    // The dump cannot end: nobody reads the pipe.
    return 2;
}

pthread_key_t gKey;
std::atomic<int> gLastRoundLines{0};

// Sets its value again until the C library's last round of destructors, then records.
void destructorRound(void* value) {
    const intptr_t round = reinterpret_cast<intptr_t>(value);
    if (round < PTHREAD_DESTRUCTOR_ITERATIONS) {
        pthread_setspecific(gKey, reinterpret_cast<void*>(round + 1));
        return;
    }
    HalDebug::getInstance().debug("first line, in the last destructor round", HALDEBUG_BUF_GENERAL);
    gLastRoundLines.fetch_add(1);
}

void* exitWithKey(void*) {
    pthread_setspecific(gKey, reinterpret_cast<void*>(intptr_t{1}));
    return nullptr;
}

void* recordOnce(void*) {
    HalDebug::getInstance().debug("next thread", HALDEBUG_BUF_GENERAL);
    return nullptr;
}

int firstLineInLastDestructorRound() {
    HalDebug::getInstance().debug("main", HALDEBUG_BUF_GENERAL);
    if (pthread_key_create(&gKey, destructorRound) != 0) return 2;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, exitWithKey, nullptr) != 0) return 2;
    pthread_join(thread, nullptr);
    if (gLastRoundLines.load() != 1) return 2;
    // A new thread that records takes over the stack and the thread-local block that the first
    // one left, as the C library's cache of stacks hands them out again.
    if (pthread_create(&thread, nullptr, recordOnce, nullptr) != 0) return 2;
    pthread_join(thread, nullptr);
    exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc == 2 ? argv[1] : "";
    if (which == "stalled_dump") return stallDump(false);
    if (which == "stalled_dump_and_recorder") return stallDump(true);
    if (which == "exit_from_a_handler_in_a_stalled_dump") return exitFromHandlerInStalledDump();
    if (which == "first_line_in_last_destructor_round") return firstLineInLastDestructorRound();
    fprintf(stderr,
            "usage: %s "
            "stalled_dump|stalled_dump_and_recorder|exit_from_a_handler_in_a_stalled_dump|"
            "first_line_in_last_destructor_round\n",
            argv[0]);
    return 2;
}
