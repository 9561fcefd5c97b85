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

namespace {

std::string readAll(FILE* file) {
    std::string text;
    rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
    return text;
}

}  // namespace

int main() {
    HalDebug& log = HalDebug::getInstance();
    log.debug("consumer general message", HALDEBUG_BUF_GENERAL);
    log.debug("consumer priority message", HALDEBUG_BUF_PRIORITY);

    FILE* file = tmpfile();
    if (file == nullptr) return 2;
    const int flushed = log.dump(fileno(file));
    const std::string dump = readAll(file);
    fclose(file);
    fputs(dump.c_str(), stdout);

    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )";
    const std::regex expected("========== Haldebug Begin Dump General Buffer ==========\n" + stamp +
                              "consumer general message\n"
                              "========== Haldebug End Dump General Buffer ==========\n"
                              "========== Haldebug Begin Dump Priority Buffer ==========\n" +
                              stamp +
                              "consumer priority message\n"
                              "========== Haldebug End Dump Priority Buffer ==========\n");
    if (flushed != 0 || !std::regex_match(dump, expected)) {
        fprintf(stderr, "consumer: unexpected dump (flush result %d)\n", flushed);
        return 1;
    }
    fprintf(stderr, "consumer: dump as expected\n");
    return 0;
}
