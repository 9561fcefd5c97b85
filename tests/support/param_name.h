/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace ril_dovix_test {

// Names each case of a parameterised test by the name member of its parameter.
struct ByName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

// Prints a case of a parameterised test as its name member in GoogleTest's messages ("where
// GetParam() = plain"). GoogleTest finds it by argument-dependent lookup: a test file brings it
// into the namespace of its cases with `using ril_dovix_test::operator<<;`.
template <typename Case,
          typename = decltype(std::declval<std::ostream&>() << std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

}  // namespace ril_dovix_test
