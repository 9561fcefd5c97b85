/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/thread_order.h"

namespace ril_dovix_test {

// Folds the lines into one run per thread in a single pass and notes the first break in any run.
// After a break the run goes on from the new number, so 15, 17, 18 gives "17 after 15" and a count
// of 3.
ThreadOrder CheckThreadOrder(const std::vector<SequencedLine>& lines) {
    ThreadOrder order;
    for (const SequencedLine& line : lines) {
        const auto found = order.runs.find(line.thread);
        if (found == order.runs.end()) {
            order.runs[line.thread] = ThreadRun{line.seq, line.seq, 1};
            continue;
        }
        ThreadRun& run = found->second;
        if (line.seq != run.last + 1 && order.fault.empty()) {
            order.fault = "thread " + std::to_string(line.thread) + ": " +
                          std::to_string(line.seq) + " after " + std::to_string(run.last);
        }
        run.last = line.seq;
        ++run.count;
    }
    return order;
}

}  // namespace ril_dovix_test
