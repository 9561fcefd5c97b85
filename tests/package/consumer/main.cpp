/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Records one message into each buffer, dumps to a temporary file, checks the dump and copies it
// to standard output. Exits non-zero when the dump is not what the library promises.

#include <stdio.h>

#include <regex>
#include <string>

#include "HalDebug.h"
#include "dump_check.h"

int main() {
    HalDebug& log = HalDebug::getInstance();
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
