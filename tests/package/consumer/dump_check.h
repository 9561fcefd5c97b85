/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// What a client expects of a dump with one line in each buffer. Header-only, so that a program
// built against an installed package, or by hand, needs nothing else of the tree.

#include <stdio.h>

#include <regex>
#include <string>

namespace ril_dovix_client {

// The dump of two buffers holding one line each, general and priority, any stamp and thread id.
inline std::regex oneLineEachDump(const std::string& general, const std::string& priority) {
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )";
    return std::regex("========== Haldebug Begin Dump General Buffer ==========\n" + stamp +
                      general +
                      "\n"
                      "========== Haldebug End Dump General Buffer ==========\n"
                      "========== Haldebug Begin Dump Priority Buffer ==========\n" +
                      stamp + priority +
                      "\n"
                      "========== Haldebug End Dump Priority Buffer ==========\n");
}

// Everything in file, from its start.
inline std::string readAll(FILE* file) {
    std::string text;
    rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
    return text;
}

}  // namespace ril_dovix_client
