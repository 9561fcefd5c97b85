/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A radio service whose record is read out of its core: records the lines of standard input
// ("G text" into the General Buffer, "P text" into the Priority Buffer; "\\n" in a text stands for
// a newline), writes dump() to OUT, then
// does what ACTION says: "wait" (prints "ready" and waits to be cored and killed), "abort"
// (abort(), with the core size limit raised) or "wedge" (a second thread dumps into a pipe that
// nobody reads, and stays blocked there holding the General Buffer's mutex; then "ready") or
// "exit" (returns from main and waits, "ready", once the instance has ended) or "crash" (four
// threads record into both buffers, and the process aborts after the microseconds given by
// --after, 1000 by default, in the middle of their appends).
//
// Usage: core_subject ACTION OUT [--bufsize KIB] [--disable] [--no-instance] [--name-bytes N]
//                                [--after US]

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/property_keys.h"

namespace {

int gPipe[2];

void* dumpIntoPipe(void*) {
    HalDebug::getInstance().dump(gPipe[1]);
    return nullptr;
}

// Starts a dump into a pipe of one page and returns once the dump is blocked: the pipe holds
// bytes and takes no more for 50 ms (an item of up to a page goes in whole or waits).
bool wedge() {
    if (pipe(gPipe) != 0 || fcntl(gPipe[1], F_SETPIPE_SZ, 4096) < 0) return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, dumpIntoPipe, nullptr) != 0) return false;
    int last = -1;
    for (int still = 0; still < 50;) {
        usleep(1000);
        int queued = 0;
        if (ioctl(gPipe[0], FIONREAD, &queued) != 0) return false;
        still = queued > 0 && queued == last ? still + 1 : 0;
        last = queued;
    }
    return true;
}

void* recordForever(void* arg) {
    const long index = reinterpret_cast<long>(arg);
    const auto buffer = index % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
    for (unsigned long n = 0;; ++n) {
        const std::string line = "thread " + std::to_string(index) + " line " + std::to_string(n);
        HalDebug::getInstance().debug(line.c_str(), buffer);
    }
    return nullptr;
}

void abortWithCore() {
    rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CORE, &limit);
    abort();
}

void readyAndWait() {
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: core_subject wait|abort|wedge|exit|crash OUT [options]\n");
        return 2;
    }
    const std::string action = argv[1];
    bool instance = true;
    unsigned long after = 1000;
    std::string name;
    for (int index = 3; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--bufsize" && index + 1 < argc) {
            property_set(ril_dovix_test::kSizeProperty, argv[++index]);
        } else if (option == "--disable") {
            property_set(ril_dovix_test::kEnableProperty, "disable");
        } else if (option == "--no-instance") {
            instance = false;
        } else if (option == "--after" && index + 1 < argc) {
            after = strtoul(argv[++index], nullptr, 10);
        } else if (option == "--name-bytes" && index + 1 < argc) {
            name.assign(strtoul(argv[++index], nullptr, 10), 'n');
            haldebug_buf_name_array[HALDEBUG_BUF_GENERAL] = name.c_str();
        } else {
            fprintf(stderr, "core_subject: unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 2;
    // Registered before the instance is built, so it runs after the instance's end.
    if (action == "exit" && atexit(readyAndWait) != 0) return 2;
    if (instance) {
        HalDebug& debug = HalDebug::getInstance();
        for (std::string line; std::getline(std::cin, line);) {
            if (line.size() < 2) continue;
            // "\\n" stands for a newline inside a message.
            for (size_t at; (at = line.find("\\n")) != std::string::npos;) {
                line.replace(at, 2, "\n");
            }
            debug.debug(line.c_str() + 2,
                        line[0] == 'P' ? HALDEBUG_BUF_PRIORITY : HALDEBUG_BUF_GENERAL);
        }
        debug.dump(out);
    }
    close(out);

    if (action == "abort") abortWithCore();
    if (action == "crash") {
        for (long index = 0; index < 4; ++index) {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, recordForever, reinterpret_cast<void*>(index))) {
                return 2;
            }
        }
        usleep(static_cast<useconds_t>(after));
        abortWithCore();
    }
    if (action == "exit") return 0;
    if (action == "wedge" && !wedge()) return 2;
    if (action != "wait" && action != "wedge") return 2;
    readyAndWait();
}
