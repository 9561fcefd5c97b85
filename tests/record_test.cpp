/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Recording a message: the format of a recorded line, its stamp and thread id, the messages that
// are dropped, and many threads recording at once. Lines are read back through dump(), which
// writes them byte for byte. Each case runs in a child process of its own, since the instance
// and the properties are process-wide.

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/property_keys.h"
#include "support/thread_order.h"

namespace {

using ril_dovix_test::operator<<;
using namespace ril_dovix_test;

int64_t RealtimeMillis() {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- The format of one line -------------------------------------------------------------------

struct MessageCase {
    const char* name;
    std::string message;   // Passed with c_str(): bytes after a zero byte are not part of it.
    std::string expected;  // What follows "] " in the recorded line.
};

class LineFormat : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LineFormat, whole_line_is_stamp_tid_message_and_one_final_newline) {
    const MessageCase& c = GetParam();
    RunInChild([&c] {
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        instance.debug(c.message.c_str(), HALDEBUG_BUF_GENERAL);

        const std::string line = SectionBody(DumpText(instance), kGeneral);
        RecordedLine parsed;
        ASSERT_TRUE(ParseRecordedLine(line, &parsed)) << "line: " << line;
        EXPECT_EQ(gettid(), parsed.tid);
        EXPECT_EQ(c.expected, parsed.message);
        EXPECT_TRUE(log.Entries().empty());
    });
}

INSTANTIATE_TEST_SUITE_P(
        Messages, LineFormat,
        ::testing::Values(
                MessageCase{"plain", "radio on", "radio on\n"},
                MessageCase{"ends_in_newline", "radio on\n", "radio on\n"},
                MessageCase{"ends_in_two_newlines", "radio on\n\n", "radio on\n\n"},
                MessageCase{"ends_in_carriage_return", "radio on\r", "radio on\r\n"},
                MessageCase{"crlf", "radio on\r\n", "radio on\r\n"}, MessageCase{"empty", "", "\n"},
                MessageCase{"lone_newline", "\n", "\n"},
                MessageCase{"newlines_inside", "a\nb\n\nc", "a\nb\n\nc\n"},
                MessageCase{"stops_at_zero_byte", std::string("before\0after\n", 13), "before\n"},
                MessageCase{"zero_byte_first", std::string("\0after", 6), "\n"},
                MessageCase{"control_and_utf8_bytes_unchanged", "\t\x1b[0m caf\xc3\xa9 \x7f",
                            "\t\x1b[0m caf\xc3\xa9 \x7f\n"},
                MessageCase{"long", std::string(5000, 'x'), std::string(5000, 'x') + "\n"}),
        ByName());

// --- The stamp: local time of the call in the process's time zone ---------------------------

struct ZoneCase {
    const char* name;
    const char* tz;      // POSIX TZ rules, so that no time-zone database is needed.
    long offsetSeconds;  // Local time minus UTC.
};

class Stamp : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(Stamp, is_local_time_of_the_call_to_the_millisecond) {
    const ZoneCase& c = GetParam();
    RunInChild([&c] {
        ASSERT_EQ(0, setenv("TZ", c.tz, 1));
        tzset();
        HalDebug& instance = HalDebug::getInstance();

        const int64_t before = RealtimeMillis();
        instance.debug("stamped", HALDEBUG_BUF_GENERAL);
        const int64_t after = RealtimeMillis();

        const std::string line = SectionBody(DumpText(instance), kGeneral);
        RecordedLine p;
        ASSERT_TRUE(ParseRecordedLine(line, &p)) << "line: " << line;
        // Turn the local fields back into a UTC instant with the zone's known offset.
        struct tm fields = {};
        fields.tm_year = p.year - 1900;
        fields.tm_mon = p.month - 1;
        fields.tm_mday = p.day;
        fields.tm_hour = p.hour;
        fields.tm_min = p.minute;
        fields.tm_sec = p.second;
        const int64_t stamped =
                (static_cast<int64_t>(timegm(&fields)) - c.offsetSeconds) * 1000 + p.millis;
        EXPECT_LE(before, stamped) << line;
        EXPECT_LE(stamped, after) << line;
    });
}

INSTANTIATE_TEST_SUITE_P(Zones, Stamp,
                         ::testing::Values(ZoneCase{"utc", "UTC0", 0},
                                           ZoneCase{"east_half_hour", "UTC-05:30", 19800},
                                           ZoneCase{"west_quarter_hour", "ABC+03:15", -11700}),
                         ByName());

// --- The thread id --------------------------------------------------------------------------

// Each line carries the id of the thread that recorded it: the message names that thread's
// gettid(), and the bracket must agree.
void ExpectEachLineCarriesItsRecordersId(const std::string& body) {
    const std::vector<std::string> lines = SplitLines(body);
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        RecordedLine p;
        ASSERT_TRUE(ParseRecordedLine(line, &p)) << line;
        EXPECT_EQ("tid " + std::to_string(p.tid) + "\n", p.message);
    }
}

void RecordOwnTid(HalDebug& instance, kestro_haldebug_buffer_e buffer = HALDEBUG_BUF_GENERAL) {
    const std::string message = "tid " + std::to_string(gettid());
    instance.debug(message.c_str(), buffer);
    instance.debug(message.c_str(), buffer);  // Also when the id was asked before.
}

TEST(ThreadId, is_the_recording_threads_gettid) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        RecordOwnTid(instance);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&instance] { RecordOwnTid(instance); });
        for (std::thread& t : threads) t.join();

        const std::string body = SectionBody(DumpText(instance), kGeneral);
        ExpectEachLineCarriesItsRecordersId(body);
        EXPECT_EQ(10, std::count(body.begin(), body.end(), '\n'));
    });
}

struct BufferCase {
    const char* name;
    kestro_haldebug_buffer_e buffer;
    const char* section;
};

class ThreadIdAfterFork : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ThreadIdAfterFork, is_the_childs_own) {
    const BufferCase& c = GetParam();
    RunInChild([&c] {
        // The parent's thread records first, so that its id is what the thread has cached.
        HalDebug& instance = HalDebug::getInstance();
        RecordOwnTid(instance, c.buffer);
        ExpectEachLineCarriesItsRecordersId(SectionBody(DumpText(instance), c.section));
        // The grandchild has a new id; a line it records must not carry the parent's.
        RunInChild([&instance, &c] {
            RecordOwnTid(instance, c.buffer);
            const std::string body = SectionBody(DumpText(instance), c.section);
            ExpectEachLineCarriesItsRecordersId(body);
            const std::string own = "] tid " + std::to_string(gettid()) + "\n";
            EXPECT_EQ(4, std::count(body.begin(), body.end(), '\n')) << body;
            EXPECT_NE(std::string::npos, body.find(own)) << body;
        });
    });
}

INSTANTIATE_TEST_SUITE_P(Buffers, ThreadIdAfterFork,
                         ::testing::Values(BufferCase{"general", HALDEBUG_BUF_GENERAL, kGeneral},
                                           BufferCase{"priority", HALDEBUG_BUF_PRIORITY, kPriority}),
                         ByName());

// --- Messages that are dropped --------------------------------------------------------------

struct DropCase {
    const char* name;
    const char* message;  // May be null.
    int32_t buffer;
};

// Longer than the general buffer's default limit of 262144 bytes.
const char* Oversized() {
    static const std::string message(300000, 'x');
    return message.c_str();
}

class Dropped : public ::testing::TestWithParam<DropCase> {};

TEST_P(Dropped, leaves_both_buffers_unchanged_and_reports_nothing) {
    const DropCase& c = GetParam();
    RunInChild([&c] {
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        instance.debug(c.message, static_cast<kestro_haldebug_buffer_e>(c.buffer));
        EXPECT_EQ(EmptyDumpText(), DumpText(instance));
        EXPECT_TRUE(log.Texts().empty());
    });
}

INSTANTIATE_TEST_SUITE_P(
        Values, Dropped,
        ::testing::Values(DropCase{"value_2", "m", 2}, DropCase{"none", "m", HALDEBUG_BUF_NONE},
                          DropCase{"value_4", "m", 4}, DropCase{"minus_1", "m", -1},
                          DropCase{"int32_min", "m", INT32_MIN},
                          DropCase{"int32_max", "m", INT32_MAX},
                          DropCase{"null_general", nullptr, HALDEBUG_BUF_GENERAL},
                          DropCase{"null_priority", nullptr, HALDEBUG_BUF_PRIORITY},
                          DropCase{"null_value_2", nullptr, 2},
                          // Dropped before any append, so not reported as oversized.
                          DropCase{"oversized_value_2", Oversized(), 2}),
        ByName());

// An instance built directly before start-up holds buffers; once start-up has switched
// recording off, its debug() must record nothing either.
TEST(Dropped, every_message_once_recording_is_switched_off) {
    RunInChild([] {
        HalDebug direct;
        ASSERT_EQ(0, property_set(kEnableProperty, "disable"));
        LogCapture log;
        HalDebug::getInstance();
        ASSERT_FALSE(HalDebug::fEnabled);
        direct.debug("after switch-off", HALDEBUG_BUF_GENERAL);
        direct.debug("after switch-off", HALDEBUG_BUF_PRIORITY);
        EXPECT_EQ(EmptyDumpText(), DumpText(direct));
        EXPECT_EQ((std::vector<std::string>{"HalDebug disabled."}), log.Texts());
    });
}

// The limit applies to the whole line, stamp and thread id and newline included.
TEST(Oversized, limit_counts_the_whole_line_and_report_names_its_length) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kSizeProperty, "1"));  // Both buffers: 1024 bytes.
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        const size_t overhead = RecordedLineLength(gettid(), 0);

        const std::string fits(1024 - overhead, 'f');
        const std::string tooLong(1025 - overhead, 't');
        instance.debug("evicted by the line that fills the buffer", HALDEBUG_BUF_PRIORITY);
        instance.debug(fits.c_str(), HALDEBUG_BUF_PRIORITY);
        instance.debug(tooLong.c_str(), HALDEBUG_BUF_PRIORITY);

        const std::string body = SectionBody(DumpText(instance), kPriority);
        RecordedLine p;
        ASSERT_TRUE(ParseRecordedLine(body, &p)) << "the line of 1024 bytes stands alone: " << body;
        EXPECT_EQ(1024u, body.size());
        EXPECT_EQ(fits + "\n", p.message);
        EXPECT_EQ((std::vector<std::string>{"Oversized message of 1025 bytes is dropped"}),
                  log.Texts());
        log.ExpectAllRadioErrors();
    });
}

// --- Many threads at once -------------------------------------------------------------------

constexpr int kThreads = 8;
constexpr int kPerThread = 400;

// The lines of one section as (thread, sequence) pairs, in dump order.
std::vector<SequencedLine> SequenceEntries(const std::string& body) {
    std::vector<SequencedLine> entries;
    for (const std::string& line : SplitLines(body)) {
        RecordedLine p;
        int thread = -1;
        int seq = -1;
        char end = '\0';
        if (!ParseRecordedLine(line, &p) ||
            sscanf(p.message.c_str(), "thread %d seq %d%c", &thread, &seq, &end) != 3 ||
            end != '\n' || seq < 0) {
            ADD_FAILURE() << "unexpected line: " << line;
            return {};
        }
        entries.push_back({thread, static_cast<uint64_t>(seq)});
    }
    return entries;
}

// Within one picture of a buffer, each thread's lines are a run of consecutive sequence numbers
// in the order it recorded them.
void ExpectEachThreadInOrder(const std::string& body) {
    EXPECT_EQ("", CheckThreadOrder(SequenceEntries(body)).fault);
}

// The final picture holds exactly the newest lines that fit: within the limit, each thread's
// kept lines end with its last one, and the line evicted last would not have fitted beside them.
// That line is one of the threads' lines just before its oldest kept one, so the shortest of
// those must not fit.
void ExpectNewestThatFit(const std::string& body, const std::vector<int>& threads,
                         const std::function<size_t(int thread, int seq)>& lineBytes, size_t limit) {
    const ThreadOrder order = CheckThreadOrder(SequenceEntries(body));
    EXPECT_EQ("", order.fault);
    EXPECT_LE(body.size(), limit);
    size_t shortestEvicted = SIZE_MAX;
    for (int t : threads) {
        const auto kept = order.runs.find(t);
        int evicted = kPerThread - 1;
        if (kept != order.runs.end()) {
            EXPECT_EQ(static_cast<uint64_t>(kPerThread - 1), kept->second.last)
                    << "thread " << t << " lost its newest line";
            evicted = static_cast<int>(kept->second.first) - 1;
        }
        if (evicted >= 0) shortestEvicted = std::min(shortestEvicted, lineBytes(t, evicted));
    }
    ASSERT_NE(SIZE_MAX, shortestEvicted) << "the load was meant to overflow the buffer";
    EXPECT_GT(body.size() + shortestEvicted, limit) << "an older line would still have fitted";
}

std::string SequenceMessage(int thread, int seq) {
    return "thread " + std::to_string(thread) + " seq " + std::to_string(seq);
}

TEST(Concurrency, threads_keep_their_order_and_the_newest_lines_that_fit_remain) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kSizeProperty, "4"));  // Both buffers: 4096 bytes.
        HalDebug& instance = HalDebug::getInstance();

        // Even threads record into the general buffer, odd ones into the priority buffer, while
        // another thread keeps dumping; the first pictures are kept for checking.
        std::atomic<bool> done{false};
        std::vector<std::string> pictures;
        std::thread dumper([&] {
            while (!done.load()) {
                std::string picture = DumpText(instance);
                if (pictures.size() < 100) pictures.push_back(std::move(picture));
            }
        });
        std::vector<pid_t> tids(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&instance, &tids, t] {
                tids[t] = gettid();
                const auto buffer = t % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
                for (int seq = 0; seq < kPerThread; ++seq) {
                    instance.debug(SequenceMessage(t, seq).c_str(), buffer);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        done.store(true);
        dumper.join();

        const std::string last = DumpText(instance);
        pictures.push_back(last);
        for (const std::string& picture : pictures) {
            ExpectEachThreadInOrder(SectionBody(picture, kGeneral));
            ExpectEachThreadInOrder(SectionBody(picture, kPriority));
        }

        const auto lineBytes = [&tids](int t, int seq) {
            return RecordedLineLength(tids[t], SequenceMessage(t, seq).size());
        };
        ExpectNewestThatFit(SectionBody(last, kGeneral), {0, 2, 4, 6}, lineBytes, 4096);
        ExpectNewestThatFit(SectionBody(last, kPriority), {1, 3, 5, 7}, lineBytes, 4096);
    });
}

}  // namespace
