/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <functional>

namespace ril_dovix_test {

// Runs body in a forked child and fails the calling test unless the child ends cleanly with no
// failed assertion. The process-wide state (properties, HalDebug::fEnabled, initFlag, the
// instance, the buffer table) is as at load in the child as long as the test process itself
// never touches it: tests that need a fresh start do all their work inside body.
void RunInChild(const std::function<void()>& body);

}  // namespace ril_dovix_test
