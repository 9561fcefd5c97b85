/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HalDebug.h"
#include "support/log_capture.h"

namespace {

std::vector<std::string> lines(const Ringbuffer& buffer) {
    return {buffer.getData().begin(), buffer.getData().end()};
}

TEST(Ringbuffer, smoke_evicts_oldest) {
    ril_dovix_test::LogCapture log;
    Ringbuffer buffer(10, "x");
    buffer.append("aaaa");
    buffer.append("bbbb");
    buffer.append("cc");
    buffer.append("d");
    EXPECT_EQ((std::vector<std::string>{"bbbb", "cc", "d"}), lines(buffer));
    buffer.append(std::string(11, 'e'));
    ASSERT_EQ(1u, log.texts().size());
    EXPECT_EQ("Oversized message of 11 bytes is dropped", log.texts()[0]);
}

}  // namespace
