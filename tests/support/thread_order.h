/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The order of each thread's lines within one picture of a buffer, whatever the encoding of the
// numbers in their messages. Needs only the standard library, as on a device.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace ril_dovix_test {

// A recorded line's place among its sender's: the thread as the test numbers them, and the
// line's number in that thread's sequence.
struct SequencedLine {
    int thread;
    uint64_t seq;
};

// One thread's lines within a picture: the numbers of its oldest and newest, and how many.
struct ThreadRun {
    uint64_t first;
    uint64_t last;
    size_t count;
};

struct ThreadOrder {
    // The first line out of its thread's order, as "thread 3: 17 after 15"; empty when none is.
    std::string fault;
    std::map<int, ThreadRun> runs;
};

// Takes lines in dump order and checks that each thread's numbers run on by exactly one: a buffer
// evicts only its oldest lines and reorders nothing, so each thread keeps a run of consecutive
// lines, in the order it recorded them.
ThreadOrder CheckThreadOrder(const std::vector<SequencedLine>& lines);

}  // namespace ril_dovix_test
