/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/temp_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

namespace ril_dovix_test {

std::string writtenTo(const std::function<void(int fd)>& write) {
    FILE* file = tmpfile();
    EXPECT_NE(nullptr, file) << "tmpfile failed";
    if (file == nullptr) return "";
    write(fileno(file));
    std::string text;
    rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
    fclose(file);
    return text;
}

}  // namespace ril_dovix_test
