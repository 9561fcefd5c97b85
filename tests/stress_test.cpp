/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Many threads record into both buffers while others dump; every dump is checked as it is read
// back, and a last single-threaded phase checks exact contents against a model of the buffer.
//
// Bounded by count and time; the knobs (environment, short defaults):
//   RIL_DOVIX_STRESS_WRITERS   recording threads                  (8)
//   RIL_DOVIX_STRESS_DUMPERS   dumping threads                    (3)
//   RIL_DOVIX_STRESS_MESSAGES  messages per recording thread      (20000)
//   RIL_DOVIX_STRESS_MS        time bound of the concurrent phase (2000)
//   RIL_DOVIX_STRESS_KIB       size property, both buffers' limit (4)

#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/descriptors.h"
#include "support/dump_text.h"
#include "support/env_knob.h"
#include "support/log_capture.h"
#include "support/property_keys.h"
#include "support/thread_order.h"
#include "thread_annotations.h"

namespace {

using namespace ril_dovix_test;

// Every line of the concurrent phase has this length, so a full buffer holds a known count.
constexpr size_t kLineBytes = 96;
const char* const kNames[2] = {kGeneral, kPriority};

struct Config {
    unsigned writers;
    unsigned dumpers;
    unsigned long messages;
    unsigned long millis;
    unsigned long kib;
    size_t limit() const { return kib * 1024; }
    size_t capacity() const { return limit() / kLineBytes; }
};

// What one writer thread has sent: its id and, per buffer, the last sequence number (0: none).
struct Writer {
    std::atomic<pid_t> tid{0};
    uint64_t lastSeq[2] = {0, 0};
};

// One parsed line of the concurrent phase.
struct Stamped {
    unsigned writer;
    unsigned buffer;
    uint64_t seq;
};

uint32_t NextRandom(uint32_t* state) {
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

// "w<writer> b<buffer> s<seq> " padded to a line of kLineBytes bytes.
std::string StressMessage(pid_t tid, unsigned writer, unsigned buffer, uint64_t seq) {
    char head[64];
    snprintf(head, sizeof(head), "w%u b%u s%" PRIu64 " ", writer, buffer, seq);
    return FixedLengthMessage(tid, kLineBytes, head);
}

class StressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.writers = static_cast<unsigned>(EnvKnob("RIL_DOVIX_STRESS_WRITERS", 8));
        config_.dumpers = static_cast<unsigned>(EnvKnob("RIL_DOVIX_STRESS_DUMPERS", 3));
        config_.messages = EnvKnob("RIL_DOVIX_STRESS_MESSAGES", 20000);
        config_.millis = EnvKnob("RIL_DOVIX_STRESS_MS", 2000);
        config_.kib = EnvKnob("RIL_DOVIX_STRESS_KIB", 4);
        ASSERT_GE(config_.kib, 1u);
        ASSERT_LE(config_.kib, 65536u);
        writers_ = std::vector<Writer>(config_.writers);
        ASSERT_EQ(0, property_set(kSizeProperty, std::to_string(config_.kib).c_str()));
    }

    void recordLoop(unsigned index) {
        Writer& self = writers_[index];
        const pid_t tid = gettid();
        self.tid = tid;
        HalDebug& hal = HalDebug::getInstance();
        uint32_t random = 0x9e3779b9u ^ (index * 0x85ebca6bu + 1);
        for (unsigned long n = 0; n < config_.messages && !stop_.load(std::memory_order_relaxed);
             ++n) {
            const unsigned buffer = NextRandom(&random) & 1;
            const uint64_t seq = ++self.lastSeq[buffer];
            hal.debug(StressMessage(tid, index, buffer, seq).c_str(),
                      static_cast<kestro_haldebug_buffer_e>(buffer));
            // Values without a buffer must leave no trace among the checked lines.
            if (n % 61 == 0) {
                static const int32_t kNoBuffer[] = {2, HALDEBUG_BUF_NONE, -1, 7};
                hal.debug("decoy", static_cast<kestro_haldebug_buffer_e>(kNoBuffer[n / 61 % 4]));
            }
        }
    }

    void fail(const std::string& error) {
        std::lock_guard<std::mutex> lock(errorLock_);
        if (error_.empty()) error_ = error;
        stop_ = true;
    }

    // The first error that a thread reported, or "" if none did.
    std::string error() {
        std::lock_guard<std::mutex> lock(errorLock_);
        return error_;
    }

    // Parses a dump and checks what holds at any moment: two whole sections in order, each line
    // well formed and sent to that buffer by a known thread, each thread's numbers consecutive,
    // never more bytes than the limit. Fills *parsed with each section's lines.
    bool checkDump(const std::string& text, std::vector<Stamped> (*parsed)[2]) {
        const ParsedDump dump = ParseDump(text);
        if (!dump.ok()) return fail(dump.error), false;
        const std::vector<DumpSection>& sections = dump.sections;
        if (sections.size() != 2) return fail("expected 2 sections"), false;
        for (unsigned b = 0; b < 2; ++b) {
            const DumpSection& section = sections[b];
            if (section.name != kNames[b]) return fail("section named " + section.name), false;
            if (section.lineBytes > config_.limit()) return fail("section over its limit"), false;
            std::vector<SequencedLine> order;
            (*parsed)[b].clear();
            for (const std::string& line : section.lines) {
                RecordedLine parsedLine;
                Stamped s = {};
                if (!ParseRecordedLine(line, &parsedLine) || line.size() != kLineBytes ||
                    sscanf(parsedLine.message.c_str(), "w%u b%u s%" SCNu64, &s.writer, &s.buffer,
                           &s.seq) != 3 ||
                    s.writer >= config_.writers || s.buffer != b ||
                    parsedLine.tid != writers_[s.writer].tid.load()) {
                    return fail("bad line in " + section.name + ": " + line), false;
                }
                order.push_back({static_cast<int>(s.writer), s.seq});
                (*parsed)[b].push_back(s);
            }
            const std::string fault = CheckThreadOrder(order).fault;
            if (!fault.empty())
                return fail("out of order in " + section.name + ": " + fault), false;
        }
        return true;
    }

    void dumpLoop() {
        HalDebug& hal = HalDebug::getInstance();
        MemoryFile file;
        // What this thread saw last: a thread's newest line never goes back, and a buffer once
        // full stays full.
        std::vector<uint64_t> newest[2] = {std::vector<uint64_t>(config_.writers, 0),
                                           std::vector<uint64_t>(config_.writers, 0)};
        bool full[2] = {false, false};
        while (!writersDone_.load() && !stop_.load()) {
            file.Clear();
            if (hal.dump(file.fd()) != 0) return fail("fsync of a memfd failed");
            std::vector<Stamped> parsed[2];
            if (!checkDump(file.Read(), &parsed)) return;
            for (unsigned b = 0; b < 2; ++b) {
                if (parsed[b].size() > config_.capacity()) return fail("more lines than fit");
                if (full[b] && parsed[b].size() != config_.capacity()) {
                    return fail(std::string(kNames[b]) + " was full and is no longer");
                }
                full[b] = parsed[b].size() == config_.capacity();
                std::vector<uint64_t> seen(config_.writers, 0);
                for (const Stamped& s : parsed[b]) seen[s.writer] = s.seq;
                for (unsigned w = 0; w < config_.writers; ++w) {
                    if (seen[w] != 0 && seen[w] < newest[b][w]) {
                        return fail("a thread's newest line went back in " + std::string(kNames[b]));
                    }
                    if (seen[w] != 0) newest[b][w] = seen[w];
                }
            }
            dumps_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    Config config_ = {};
    std::vector<Writer> writers_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> writersDone_{false};
    std::atomic<uint64_t> dumps_{0};
    std::mutex errorLock_;
    std::string error_ GUARDED_BY(errorLock_);
};

TEST_F(StressTest, concurrent_record_and_dump_then_exact_model) {
    LogCapture log;
    HalDebug& hal = HalDebug::getInstance();
    const auto started = std::chrono::steady_clock::now();

    std::vector<std::thread> writerThreads;
    for (unsigned i = 0; i < config_.writers; ++i) {
        writerThreads.emplace_back([this, i] { recordLoop(i); });
    }
    // Dumpers start once every writer has published its id, which the line checks use.
    for (const Writer& w : writers_) {
        while (w.tid.load() == 0) std::this_thread::yield();
    }
    std::vector<std::thread> dumperThreads;
    for (unsigned i = 0; i < config_.dumpers; ++i) {
        dumperThreads.emplace_back([this] { dumpLoop(); });
    }
    std::thread timer([&] {
        while (!writersDone_.load() && std::chrono::steady_clock::now() - started <
                                               std::chrono::milliseconds(config_.millis)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop_ = true;
    });
    for (std::thread& t : writerThreads) t.join();
    writersDone_ = true;
    for (std::thread& t : dumperThreads) t.join();
    timer.join();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
    ASSERT_EQ("", error());

    uint64_t sent[2] = {0, 0};
    for (const Writer& w : writers_) {
        sent[0] += w.lastSeq[0];
        sent[1] += w.lastSeq[1];
    }
    printf("stress: %u writers, %u dumpers, %" PRIu64 " + %" PRIu64
           " messages (general + priority), %" PRIu64 " dumps checked, %lld ms, limit %zu bytes\n",
           config_.writers, config_.dumpers, sent[0], sent[1], dumps_.load(),
           static_cast<long long>(elapsed.count()), config_.limit());
    EXPECT_GT(dumps_.load(), 0u);

    // Quiet now: the buffers hold the newest lines. Each thread's lines form the tail of what it
    // sent, and together they fill the buffer as far as whole lines go.
    MemoryFile file;
    ASSERT_EQ(0, hal.dump(file.fd()));
    const std::string quiet = file.Read();
    std::vector<Stamped> parsed[2];
    ASSERT_TRUE(checkDump(quiet, &parsed)) << error();
    for (unsigned b = 0; b < 2; ++b) {
        EXPECT_EQ(std::min<uint64_t>(sent[b], config_.capacity()), parsed[b].size()) << kNames[b];
        // checkDump() found each writer's lines consecutive; they end with its last one.
        std::vector<SequencedLine> order;
        for (const Stamped& s : parsed[b]) order.push_back({static_cast<int>(s.writer), s.seq});
        for (const auto& [writer, run] : CheckThreadOrder(order).runs) {
            EXPECT_EQ(writers_[writer].lastSeq[b], run.last) << "writer " << writer;
        }
    }

    // Single-threaded: lines of varied length, and one too long, each followed by a dump that
    // must equal a model of the buffer exactly, byte for byte.
    const ParsedDump quietDump = ParseDump(quiet);
    ASSERT_TRUE(quietDump.ok()) << quietDump.error;
    std::vector<DumpSection> model = quietDump.sections;
    const pid_t tid = gettid();
    uint32_t random = 12345;
    size_t oversized = 0;
    // Steps come in pairs, one per buffer; the edges fall at multiples of an even phase length.
    const size_t phase = std::min<size_t>(config_.capacity(), 200) & ~size_t(1);
    for (unsigned step = 0; step < 3 * phase + 4; ++step) {
        const unsigned b = step % 2;
        DumpSection& expected = model[b];
        const std::string head = "final " + std::to_string(step);
        const size_t overhead = RecordedLineLength(tid, head.size());
        size_t length = NextRandom(&random) % (3 * kLineBytes);
        if (step == phase + b) {
            length = config_.limit();  // One line too long.
        } else if (step == 2 * phase + b) {
            // A line that brings the total to exactly the limit evicts nothing.
            const size_t room = config_.limit() - expected.lineBytes;
            length = room >= overhead ? room - overhead : config_.limit() - overhead;
        } else if (step == 2 * phase + 2 + b) {
            length = config_.limit() - overhead;  // Exactly the limit: stands alone.
        }
        const std::string message = head + std::string(length, '+');
        hal.debug(message.c_str(), static_cast<kestro_haldebug_buffer_e>(b));

        const size_t lineLength = RecordedLineLength(tid, message.size());
        file.Clear();
        ASSERT_EQ(0, hal.dump(file.fd()));
        const ParsedDump dump = ParseDump(file.Read());
        ASSERT_TRUE(dump.ok()) << dump.error;
        const std::vector<DumpSection>& actual = dump.sections;
        ASSERT_EQ(2u, actual.size());
        if (lineLength > config_.limit()) {
            ++oversized;
        } else {
            // The stamp is the one part a model cannot know: take it from the newest line once
            // that line's shape and text are checked.
            const std::string& newest = actual[b].lines.back();
            RecordedLine parsedLine;
            ASSERT_TRUE(ParseRecordedLine(newest, &parsedLine)) << newest;
            ASSERT_EQ(tid, parsedLine.tid);
            ASSERT_EQ(message + "\n", parsedLine.message);
            expected.lines.push_back(newest);
            expected.lineBytes += newest.size();
            while (expected.lineBytes > config_.limit()) {
                expected.lineBytes -= expected.lines.front().size();
                expected.lines.erase(expected.lines.begin());
            }
        }
        for (unsigned i = 0; i < 2; ++i) {
            ASSERT_EQ(model[i].lines, actual[i].lines) << "step " << step << ", " << kNames[i];
            ASSERT_EQ(model[i].lineBytes, actual[i].lineBytes);
        }
    }
    EXPECT_EQ(2u, oversized);
    // The only reports are the two oversized lines: no dump into the memfd failed.
    log.ExpectAllRadioErrors();
    EXPECT_EQ(oversized, log.Texts().size());
}

}  // namespace
