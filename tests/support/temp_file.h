/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <functional>
#include <string>

namespace ril_dovix_test {

// Everything written to fd so far, read from its start. fd must be seekable.
std::string ReadAll(int fd);

// Hands write the descriptor of a new temporary file and returns what it wrote there.
std::string writtenTo(const std::function<void(int fd)>& write);

}  // namespace ril_dovix_test
