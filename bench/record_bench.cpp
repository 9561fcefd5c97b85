/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Recording through the process-wide instance, with its buffers full and evicting.

#include <benchmark/benchmark.h>

#include "bench_message.h"

namespace ril_dovix_bench {
namespace {

// Every thread records into the general buffer.
void BM_Debug_OneBuffer(benchmark::State& state) {
    HalDebug& log = HalDebug::getInstance();
    // The other threads wait at the start of the timed loop until this is done.
    if (state.thread_index() == 0) fillBuffers(log);
    for (auto _ : state) log.debug(kMessage, HALDEBUG_BUF_GENERAL);
}
BENCHMARK(BM_Debug_OneBuffer)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Even threads record into the general buffer, odd ones into the priority buffer.
void BM_Debug_BothBuffers(benchmark::State& state) {
    HalDebug& log = HalDebug::getInstance();
    if (state.thread_index() == 0) fillBuffers(log);
    const kestro_haldebug_buffer_e buffer =
            state.thread_index() % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
    for (auto _ : state) log.debug(kMessage, buffer);
}
BENCHMARK(BM_Debug_BothBuffers)->Threads(2)->Threads(8)->UseRealTime();

// Every call after the first, which built the instance.
void BM_GetInstance(benchmark::State& state) {
    HalDebug::getInstance();
    for (auto _ : state) benchmark::DoNotOptimize(&HalDebug::getInstance());
}
BENCHMARK(BM_GetInstance);

}  // namespace
}  // namespace ril_dovix_bench
