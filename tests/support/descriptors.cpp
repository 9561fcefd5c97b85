/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/descriptors.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ril_dovix_test {

int MakeMemoryFile() {
    const int fd = memfd_create("ril_dovix_test", MFD_CLOEXEC);
    EXPECT_NE(-1, fd) << "memfd_create failed";
    return fd;
}

MemoryFile::MemoryFile() : fd_(MakeMemoryFile()) {}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) close(fd_);
}

void MemoryFile::Clear() {
    if (ftruncate(fd_, 0) != 0) abort();
    lseek(fd_, 0, SEEK_SET);
}

std::string MemoryFile::Read() const {
    return ReadAll(fd_);
}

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

std::string DrainPipe(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace ril_dovix_test
