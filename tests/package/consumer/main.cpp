/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Plays a client's host test: sets the size property before the first getInstance() and catches
// the radio log through the host layer, then records one message into each buffer, dumps to a
// temporary file, checks the dump and copies it to standard output. Exits non-zero when the
// library does not do what it promises.

#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "dump_check.h"
#include "host/log.h"
#include "host/properties.h"

namespace {

void captureEntry(int /*bufID*/, int /*prio*/, const char* /*tag*/, const char* text, void* cookie) {
    static_cast<std::vector<std::string>*>(cookie)->push_back(text);
}

}  // namespace

int main() {
    std::vector<std::string> entries;
    host_log_set_sink(captureEntry, &entries);
    if (property_set("persist.vendor.radio.haldebug.bufsize", "1") != 0) return 2;

    HalDebug& log = HalDebug::getInstance();
    // Buffers of 1 KiB: a message of 2000 bytes is refused with one report.
    log.debug(std::string(2000, 'x').c_str(), HALDEBUG_BUF_GENERAL);
    if (haldebug_buf_size_array[HALDEBUG_BUF_GENERAL] != 1024 || entries.size() != 1 ||
        entries[0].compare(0, 21, "Oversized message of ") != 0) {
        fprintf(stderr, "consumer: the size property did not reach the instance\n");
        return 1;
    }
    log.debug("consumer general message", HALDEBUG_BUF_GENERAL);
    log.debug("consumer priority message", HALDEBUG_BUF_PRIORITY);

    FILE* file = tmpfile();
    if (file == nullptr) return 2;
    const int flushed = log.dump(fileno(file));
    const std::string dump = ril_dovix_client::readAll(file);
    fclose(file);
    fputs(dump.c_str(), stdout);

    const std::regex expected = ril_dovix_client::oneLineEachDump("consumer general message",
                                                                  "consumer priority message");
    if (flushed != 0 || !std::regex_match(dump, expected)) {
        fprintf(stderr, "consumer: unexpected dump (flush result %d)\n", flushed);
        return 1;
    }
    fprintf(stderr, "consumer: dump as expected\n");
    return 0;
}
