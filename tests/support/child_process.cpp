/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/child_process.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ril_dovix_test {

void RunInChild(const std::function<void()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_NE(-1, pid) << "fork failed";
    if (pid == 0) {
        body();
        // GoogleTest has already printed each failure; the exit status carries the verdict.
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "child ended abnormally, wait status " << status;
    if (WIFEXITED(status)) {
        EXPECT_EQ(0, WEXITSTATUS(status)) << "child had failures";
    }
}

}  // namespace ril_dovix_test
