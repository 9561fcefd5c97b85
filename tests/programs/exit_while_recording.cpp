/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A radio service that ends while its threads still record and dump: starts THREADS recording
// threads and DUMPERS dumping threads, waits DELAY_US microseconds, then ends the process the way
// MODE says, "exit" (exit(0) from the main thread) or "return" (return from main). Exits 0 when
// the process ends cleanly.
//
// Usage: exit_while_recording THREADS DUMPERS DELAY_US MODE

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "HalDebug.h"

namespace {

int gNullFd = -1;

void* record(void* arg) {
    const long index = reinterpret_cast<long>(arg);
    const auto buffer = index % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
    // Now and then a long line, which evicts many short ones.
    const std::string longLine(3000, 'x');
    for (unsigned long n = 0;; ++n) {
        const std::string line = "thread " + std::to_string(index) + " line " + std::to_string(n);
        HalDebug::getInstance().debug(n % 64 == 0 ? longLine.c_str() : line.c_str(), buffer);
    }
    return nullptr;
}

void* dump(void*) {
    for (;;) HalDebug::getInstance().dump(gNullFd);
    return nullptr;
}

bool startDetached(void* (*body)(void*), void* arg) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, body, arg) != 0) return false;
    return pthread_detach(thread) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s THREADS DUMPERS DELAY_US exit|return\n", argv[0]);
        return 2;
    }
    const long threads = strtol(argv[1], nullptr, 10);
    const long dumpers = strtol(argv[2], nullptr, 10);
    const long delayMicros = strtol(argv[3], nullptr, 10);
    const bool callExit = strcmp(argv[4], "exit") == 0;

    gNullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (gNullFd < 0) return 2;
    HalDebug::getInstance().debug("starting", HALDEBUG_BUF_GENERAL);
    for (long i = 0; i < threads; ++i) {
        if (!startDetached(record, reinterpret_cast<void*>(i))) return 2;
    }
    for (long i = 0; i < dumpers; ++i) {
        if (!startDetached(dump, nullptr)) return 2;
    }
    usleep(static_cast<useconds_t>(delayMicros));
    if (callExit) exit(0);
    return 0;
}
