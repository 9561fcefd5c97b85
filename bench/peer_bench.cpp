/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The nearest peers, measured the same way as the recording benchmarks: a logger with the same
// line pattern in front of a ring of records that formats only when read, and in front of a
// byte-bounded store that formats every record as it arrives.

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "bench_message.h"

namespace ril_dovix_bench {
namespace {

// The same line as HalDebug records: local date and time with milliseconds, thread id, text.
constexpr char kPattern[] = "%Y-%m-%d %H:%M:%S.%e [%t] %v";
constexpr size_t kStoreBytes = 256 * 1024;

// Formats each record when it arrives and keeps the newest lines within a byte limit, oldest
// evicted first, as HalDebug's general buffer does.
class FormattedStoreSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit FormattedStoreSink(size_t maxBytes) : maxBytes_(maxBytes) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        lines_.emplace_back(formatted.data(), formatted.size());
        usedBytes_ += formatted.size();
        while (usedBytes_ > maxBytes_) {
            usedBytes_ -= lines_.front().size();
            lines_.pop_front();
        }
    }
    void flush_() override {}

  private:
    std::deque<std::string> lines_;
    size_t usedBytes_ = 0;
    const size_t maxBytes_;
};

// One logger per kind, built and filled on first use and kept for the process, so that every
// benchmark of a kind finds it full.
spdlog::logger& filledLogger(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto* logger = new spdlog::logger("bench", std::move(sink));
    logger->set_pattern(kPattern);
    for (size_t i = 0; i < 2 * kGeneralLines; ++i) logger->info(kMessage);
    return *logger;
}

spdlog::logger& ringLogger() {
    static spdlog::logger& logger =
            filledLogger(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kGeneralLines));
    return logger;
}

spdlog::logger& formattingLogger() {
    static spdlog::logger& logger = filledLogger(std::make_shared<FormattedStoreSink>(kStoreBytes));
    return logger;
}

void BM_Peer_RingSink(benchmark::State& state) {
    spdlog::logger& logger = ringLogger();
    for (auto _ : state) logger.info(kMessage);
}
BENCHMARK(BM_Peer_RingSink)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_Peer_FormattingSink(benchmark::State& state) {
    spdlog::logger& logger = formattingLogger();
    for (auto _ : state) logger.info(kMessage);
}
BENCHMARK(BM_Peer_FormattingSink)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace ril_dovix_bench
