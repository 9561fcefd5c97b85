/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <string>

namespace ril_dovix_test {

// An anonymous in-memory file: accepts writes and fsync(). Fails the current test when it
// cannot be made. The caller closes it.
int MakeMemoryFile();

// An in-memory file that closes itself.
class MemoryFile {
  public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    // Empties the file and rewinds it.
    void Clear();
    // The whole content.
    std::string Read() const;

  private:
    const int fd_;
};

// Everything written to fd so far, read from its start. fd must be seekable.
std::string ReadAll(int fd);

// Reads the read end of a pipe until its writers are gone or, on a non-blocking one, until it
// holds nothing more.
std::string DrainPipe(int fd);

}  // namespace ril_dovix_test
