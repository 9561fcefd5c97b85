/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The least that recording a line can cost: one clock read, one allocation, an 80-byte copy and
// one uncontended lock.

#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <mutex>

namespace ril_dovix_bench {
namespace {

void BM_Floor(benchmark::State& state) {
    std::mutex lock;
    char line[80];
    memset(line, 'x', sizeof(line));
    for (auto _ : state) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        benchmark::DoNotOptimize(now);
        char* copy = new char[sizeof(line)];
        memcpy(copy, line, sizeof(line));
        {
            std::lock_guard<std::mutex> guard(lock);
            benchmark::DoNotOptimize(copy);
            benchmark::ClobberMemory();
        }
        delete[] copy;
    }
}
BENCHMARK(BM_Floor);

}  // namespace
}  // namespace ril_dovix_bench
