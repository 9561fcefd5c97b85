/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/temp_file.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

namespace ril_dovix_test {

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, chunk, sizeof(chunk), offset);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

std::string writtenTo(const std::function<void(int fd)>& write) {
    FILE* file = tmpfile();
    EXPECT_NE(nullptr, file) << "tmpfile failed";
    if (file == nullptr) return "";
    write(fileno(file));
    std::string text = ReadAll(fileno(file));
    fclose(file);
    return text;
}

}  // namespace ril_dovix_test
