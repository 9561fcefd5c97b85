/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Runs the library built through its device branch against the platform's own liblog: records,
// dumps, and triggers each of the four reports, which it takes from liblog through
// __android_log_set_logger. Each case runs in a child process of its own, since the properties
// are read once per process. Prints "N passed, M failed" and exits non-zero on a failure.

#include <android/log.h>
#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "dump_check.h"
#include "property_shim.h"

namespace {

struct Entry {
    int buffer;
    int priority;
    std::string tag;
    std::string text;
};
std::vector<Entry> gEntries;

// The logger of the platform's liblog as Debian builds it: the entry's fields, then its text.
// Android 11's __android_logger_function takes one __android_log_message that holds both; only
// this adapter would change.
void captureEntry(const struct __android_logger_data* data, const char* message) {
    gEntries.push_back({data->buffer_id, data->priority, data->tag ? data->tag : "", message});
}

bool gFailed = false;

void check(bool ok, const char* what, const std::string& detail = "") {
    if (ok) return;
    fprintf(stderr, "  failed: %s %s\n", what, detail.c_str());
    gFailed = true;
}

// Checks that the log received entries that match these patterns, in order, each on the radio log
// at error priority under the tag "RIL", and forgets them.
void expectEntries(const std::vector<std::string>& patterns) {
    check(gEntries.size() == patterns.size(), "number of log entries",
          std::to_string(gEntries.size()) + " instead of " + std::to_string(patterns.size()));
    for (size_t i = 0; i < gEntries.size(); ++i) {
        const Entry& e = gEntries[i];
        check(e.buffer == LOG_ID_RADIO && e.priority == ANDROID_LOG_ERROR && e.tag == "RIL",
              "entry channel",
              std::to_string(e.buffer) + "/" + std::to_string(e.priority) + "/" + e.tag);
        if (i < patterns.size()) {
            check(std::regex_match(e.text, std::regex(patterns[i])), "entry text",
                  "'" + e.text + "'");
        }
    }
    gEntries.clear();
}

// Dumps into a temporary file and returns what it received; *result is dump()'s result.
std::string dumpText(HalDebug& log, int* result) {
    FILE* file = tmpfile();
    if (file == nullptr) {
        check(false, "tmpfile");
        return "";
    }
    *result = log.dump(fileno(file));
    const std::string text = ril_dovix_client::readAll(file);
    fclose(file);
    return text;
}

// Buffers of 1 KiB: two lines recorded and dumped whole, an oversized one refused, and a dump to a
// closed descriptor that reports each of its six failed writes.
void recordsDumpsAndReports() {
    shim_property_set("persist.vendor.radio.haldebug.bufsize", "1");
    HalDebug& log = HalDebug::getInstance();
    check(haldebug_buf_size_array[0] == 1024 && haldebug_buf_size_array[1] == 1024, "limits");
    log.debug("device general message", HALDEBUG_BUF_GENERAL);
    log.debug("device priority message", HALDEBUG_BUF_PRIORITY);
    log.debug(std::string(1100, 'x').c_str(), HALDEBUG_BUF_GENERAL);

    // The refused line is the message with its stamp, thread id and newline: 1131 bytes or more.
    expectEntries({R"(Oversized message of 11[3-9]\d bytes is dropped)"});

    int result = -2;
    const std::string dump = dumpText(log, &result);
    const std::regex expected =
            ril_dovix_client::oneLineEachDump("device general message", "device priority message");
    check(result == 0, "dump result");
    check(std::regex_match(dump, expected), "dump text", "\n" + dump);
    expectEntries({});

    int closed[2];
    if (pipe(closed) != 0) return check(false, "pipe");
    close(closed[0]);
    close(closed[1]);
    check(log.dump(closed[0]) == -1, "dump result on a closed descriptor");
    const std::string failed = "Failed to dump fd: " + std::to_string(closed[0]);
    expectEntries({failed, failed, failed, failed, failed, failed});
}

void malformedSizeIsReported() {
    shim_property_set("persist.vendor.radio.haldebug.bufsize", "12abc");
    HalDebug::getInstance();
    expectEntries({"failed to convert, read value 12abc"});
    check(haldebug_buf_size_array[0] == 262144 && haldebug_buf_size_array[1] == 8192,
          "default limits kept");
}

// Recording off: one report, the size property never read, and a dump that writes nothing.
void disabledIsReported() {
    shim_property_set("persist.vendor.radio.haldebug", "disable");
    shim_property_set("persist.vendor.radio.haldebug.bufsize", "abc");
    HalDebug& log = HalDebug::getInstance();
    expectEntries({R"(HalDebug disabled\.)"});
    check(!HalDebug::fEnabled, "recording off");
    log.debug("dropped", HALDEBUG_BUF_GENERAL);
    int result = -2;
    check(dumpText(log, &result).empty(), "empty dump");
    check(result == 0, "dump result");
    expectEntries({});
}

}  // namespace

int main() {
    const struct {
        const char* name;
        void (*run)();
    } cases[] = {
            {"records, dumps and reports", recordsDumpsAndReports},
            {"malformed size is reported", malformedSizeIsReported},
            {"recording off is reported", disabledIsReported},
    };
    int passed = 0, failed = 0;
    for (const auto& c : cases) {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            __android_log_set_logger(captureEntry);
            c.run();
            _exit(gFailed ? 1 : 0);
        }
        int status = 0;
        const bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
        printf("%s: %s\n", ok ? "passed" : "FAILED", c.name);
        ++(ok ? passed : failed);
    }
    printf("device branch: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
