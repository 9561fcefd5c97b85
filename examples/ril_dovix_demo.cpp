/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// ril_dovix_demo: plays a radio service on top of libril_dovix. It sets system properties,
// records each line of standard input (or a synthetic load from several threads), then dumps
// both buffers to standard output or a file. Run it with --help for the options.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/log.h"
#include "host/properties.h"

namespace {

constexpr char kUsage[] =
        "usage: ril_dovix_demo [OPTION]... < MESSAGES\n"
        "\n"
        "Plays a radio service on libril_dovix: records messages into its two buffers, then\n"
        "dumps them. Each line of standard input is one message for the General Buffer; a line\n"
        "that starts with '!' goes to the Priority Buffer, without the '!'.\n"
        "\n"
        "  --set KEY=VALUE  set a system property before the library starts (repeatable):\n"
        "                     persist.vendor.radio.haldebug=disable  turns recording off\n"
        "                     persist.vendor.radio.haldebug.bufsize=N  N KiB per buffer (1-65536)\n"
        "  --priority       record into the Priority Buffer by default\n"
        "  --threads N      record a synthetic load from N threads (1-64) instead of reading\n"
        "                   standard input\n"
        "  --count M        messages per thread of that load (1-1000000, default 1000)\n"
        "  --out PATH       dump to PATH (created or truncated, mode 0644) instead of standard\n"
        "                   output\n"
        "  --help           show this text and exit\n"
        "\n"
        "The library's reports (radio log, tag RIL) go to standard error.\n"
        "Exit status: 0 done; 1 the output could not be opened or written; 2 a bad argument.\n";

constexpr int kExitOk = 0;
constexpr int kExitOutput = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::vector<std::string> properties;  // KEY=VALUE, in the order given.
    kestro_haldebug_buffer_e buffer = HALDEBUG_BUF_GENERAL;
    int threads = 0;  // 0: read standard input.
    long count = 1000;
    const char* out = nullptr;
};

int usageError(const std::string& what) {
    fprintf(stderr, "ril_dovix_demo: %s (try --help)\n", what.c_str());
    return kExitUsage;
}

// Parses a whole decimal number from min to max into *value.
bool parseNumber(const char* text, long min, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

// Returns -1 when the arguments are good, or the exit status to end with.
int parseArguments(int argc, char** argv, Options* options) {
    bool countGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            fputs(kUsage, stdout);
            return kExitOk;
        }
        if (arg == "--priority") {
            options->buffer = HALDEBUG_BUF_PRIORITY;
            continue;
        }
        if (arg != "--set" && arg != "--threads" && arg != "--count" && arg != "--out") {
            return usageError("unknown argument '" + arg + "'");
        }
        if (i + 1 == argc) return usageError(arg + " needs a value");
        const char* value = argv[++i];
        long number = 0;
        if (arg == "--set") {
            const char* equals = strchr(value, '=');
            if (equals == nullptr || equals == value) {
                return usageError("--set needs KEY=VALUE, got '" + std::string(value) + "'");
            }
            options->properties.push_back(value);
        } else if (arg == "--threads") {
            if (!parseNumber(value, 1, 64, &number)) {
                return usageError("--threads takes a number from 1 to 64, got '" +
                                  std::string(value) + "'");
            }
            options->threads = static_cast<int>(number);
        } else if (arg == "--count") {
            if (!parseNumber(value, 1, 1000000, &options->count)) {
                return usageError("--count takes a number from 1 to 1000000, got '" +
                                  std::string(value) + "'");
            }
            countGiven = true;
        } else {
            options->out = value;
        }
    }
    if (countGiven && options->threads == 0) return usageError("--count goes with --threads");
    return -1;
}

// Sets each KEY=VALUE through the host property store.
int setProperties(const Options& options) {
    for (const std::string& property : options.properties) {
        const size_t equals = property.find('=');
        const std::string key = property.substr(0, equals);
        if (property_set(key.c_str(), property.c_str() + equals + 1) != 0) {
            return usageError("cannot set " + key + ": values hold at most " +
                              std::to_string(PROPERTY_VALUE_MAX - 1) + " bytes");
        }
    }
    return -1;
}

// Shows each radio-log entry on standard error, as the host layer would, and counts the writes
// that failed during a dump.
std::atomic<int> gDumpFailures{0};

void showLogEntry(int /*bufID*/, int /*prio*/, const char* tag, const char* text, void*) {
    if (strncmp(text, "Failed to dump fd:", 18) == 0) ++gDumpFailures;
    fprintf(stderr, "E/%s: %s\n", tag, text);
}

// Records each line of standard input, without its newline. A leading '!' picks the Priority
// Buffer.
void recordStandardInput(HalDebug& hal, kestro_haldebug_buffer_e buffer) {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
        if (line[0] == '!') {
            hal.debug(line + 1, HALDEBUG_BUF_PRIORITY);
        } else {
            hal.debug(line, buffer);
        }
    }
    free(line);
}

void recordLoad(HalDebug& hal, const Options& options) {
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t) {
        threads.emplace_back([&hal, &options, t] {
            for (long i = 0; i < options.count; ++i) {
                const std::string message =
                        "load thread " + std::to_string(t) + " message " + std::to_string(i);
                hal.debug(message.c_str(), options.buffer);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// Whether a failed flush only means that fd cannot be flushed at all (a terminal, a pipe).
bool flushNotSupported(int fd, int error) {
    struct stat st = {};
    return (error == EINVAL || error == EROFS) && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = parseArguments(argc, argv, &options);
    if (status >= 0) return status;

    // Every argument is checked before the output file is touched.
    status = setProperties(options);
    if (status >= 0) return status;
    int fd = STDOUT_FILENO;
    if (options.out != nullptr) {
        fd = open(options.out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "ril_dovix_demo: cannot open %s: %s\n", options.out, strerror(errno));
            return kExitOutput;
        }
    }

    // A radio service must not die when a reader goes away: a broken pipe fails the write.
    signal(SIGPIPE, SIG_IGN);
    host_log_set_sink(showLogEntry, nullptr);

    HalDebug& hal = HalDebug::getInstance();
    if (options.threads > 0) {
        recordLoad(hal, options);
    } else {
        recordStandardInput(hal, options.buffer);
    }

    const int flushed = hal.dump(fd);
    const int flushError = errno;
    status = kExitOk;
    if (gDumpFailures > 0) {
        fprintf(stderr, "ril_dovix_demo: %d writes of the dump failed\n", gDumpFailures.load());
        status = kExitOutput;
    } else if (flushed != 0 && !flushNotSupported(fd, flushError)) {
        fprintf(stderr, "ril_dovix_demo: cannot flush the dump: %s\n", strerror(flushError));
        status = kExitOutput;
    }
    if (options.out != nullptr && close(fd) != 0 && status == kExitOk) {
        fprintf(stderr, "ril_dovix_demo: cannot close %s: %s\n", options.out, strerror(errno));
        status = kExitOutput;
    }
    return status;
}
