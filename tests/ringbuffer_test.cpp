/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <gtest/gtest.h>
#include <stdint.h>

#include <list>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "HalDebug.h"
#include "support/log_capture.h"

namespace {

using namespace std::string_literals;

std::vector<std::string> lines(const Ringbuffer& buffer) {
    return {buffer.getData().begin(), buffer.getData().end()};
}

uint64_t sumOfLengths(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), uint64_t{0},
                           [](uint64_t sum, const std::string& line) { return sum + line.size(); });
}

// The buffer's running total, read off its behaviour: on a copy, a new line of k bytes evicts
// the oldest line exactly when total + k > limit, so the smallest such k is limit + 1 - total.
// Walks k up to limit, so keep limits small.
uint64_t measuredUsedBytes(const Ringbuffer& buffer, uint64_t limit) {
    const size_t count = buffer.getData().size();
    for (uint64_t k = 1; k <= limit; ++k) {
        Ringbuffer probe = buffer;
        probe.append(std::string(k, '~'));
        if (probe.getData().size() < count + 1) return limit + 1 - k;
    }
    return 0;
}

std::string oversized(size_t length) {
    return "Oversized message of " + std::to_string(length) + " bytes is dropped";
}

TEST(Ringbuffer, smoke_evicts_oldest) {
    ril_dovix_test::LogCapture log;
    Ringbuffer buffer(10, "x");
    buffer.append("aaaa");
    buffer.append("bbbb");
    buffer.append("cc");
    buffer.append("d");
    EXPECT_EQ((std::vector<std::string>{"bbbb", "cc", "d"}), lines(buffer));
    buffer.append(std::string(11, 'e'));
    ASSERT_EQ(1u, log.Texts().size());
    EXPECT_EQ("Oversized message of 11 bytes is dropped", log.Texts()[0]);
}

struct AppendCase {
    const char* what;
    uint64_t limit;
    std::vector<std::string> appends;
    std::vector<std::string> expected;  // Oldest first.
    std::vector<std::string> reports;
};

TEST(Ringbuffer, append_keeps_the_newest_lines_that_fit) {
    const AppendCase cases[] = {
            {"a new buffer is empty", 10, {}, {}, {}},
            {"a total of exactly the limit evicts nothing",
             10,
             {"aaaa", "bbbb", "cc"},
             {"aaaa", "bbbb", "cc"},
             {}},
            {"one byte over evicts only the oldest line",
             10,
             {"aaaa", "bbbb", "cc", "d"},
             {"bbbb", "cc", "d"},
             {}},
            {"evicts as many lines as it must", 10, {"aaaaa", "bbbbb", "cccccc"}, {"cccccc"}, {}},
            {"a line of exactly the limit stays alone",
             10,
             {"aaa", "bbb", "ccc", "dddddddddd"},
             {"dddddddddd"},
             {}},
            {"a line of exactly the limit into an empty buffer",
             10,
             {"dddddddddd"},
             {"dddddddddd"},
             {}},
            {"a line over the limit is refused and leaves no trace",
             10,
             {"aaaa", "xxxxxxxxxxx", "bb"},
             {"aaaa", "bb"},
             {oversized(11)}},
            {"a refused line evicts nothing even in a full buffer",
             10,
             {"aaaaa", "bbbbb", std::string(1000, 'x')},
             {"aaaaa", "bbbbb"},
             {oversized(1000)}},
            {"an empty line is ignored without a report", 10, {"aaaa", "", "bb"}, {"aaaa", "bb"}, {}},
            {"limit 1 keeps the last one-byte line", 1, {"a", "b", "c"}, {"c"}, {}},
            {"limit 0 refuses every non-empty line",
             0,
             {"a", "", "xyz"},
             {},
             {oversized(1), oversized(3)}},
            {"multi-byte characters count by their bytes",
             6,
             {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
             {"\xC3\xA9\xC3\xA9\xC3\xA9"},
             {oversized(8)}},
            {"zero bytes are stored and counted like any other",
             6,
             {"a\0b"s, "\0\0\0"s, "\0"s},
             {"\0\0\0"s, "\0"s},
             {}},
            {"a line may hold newlines before its last byte",
             10,
             {"a\nb\n", "c\n"},
             {"a\nb\n", "c\n"},
             {}},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.what);
        ril_dovix_test::LogCapture log;
        Ringbuffer buffer(c.limit, "Test Buffer");
        for (const std::string& line : c.appends) buffer.append(line);

        EXPECT_EQ(c.expected, lines(buffer));
        EXPECT_EQ(sumOfLengths(c.expected), measuredUsedBytes(buffer, c.limit));
        EXPECT_EQ(c.reports, log.Texts());
        log.ExpectAllRadioErrors();
    }
}

// Against the definition rather than the steps: after any sequence of appends the buffer holds
// the longest run of the most recent accepted lines whose total fits the limit.
TEST(Ringbuffer, long_sequence_keeps_the_longest_fitting_suffix) {
    constexpr uint64_t kLimit = 24;
    std::mt19937 random(20261230);
    std::uniform_int_distribution<size_t> length(0, kLimit + 3);
    ril_dovix_test::LogCapture log;
    Ringbuffer buffer(kLimit, "Test Buffer");
    std::vector<std::string> accepted;
    size_t refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string line(length(random), static_cast<char>('a' + i % 26));
        buffer.append(line);
        if (line.size() > kLimit) ++refused;
        if (!line.empty() && line.size() <= kLimit) accepted.push_back(line);

        std::vector<std::string> expected;
        uint64_t total = 0;
        for (auto it = accepted.rbegin(); it != accepted.rend(); ++it) {
            if (total + it->size() > kLimit) break;
            total += it->size();
            expected.insert(expected.begin(), *it);
        }
        ASSERT_EQ(expected, lines(buffer)) << "after append " << i;
        ASSERT_EQ(total, measuredUsedBytes(buffer, kLimit)) << "after append " << i;
    }
    EXPECT_EQ(refused, log.Texts().size());
}

TEST(Ringbuffer, huge_limit_is_compared_unsigned) {
    ril_dovix_test::LogCapture log;
    Ringbuffer buffer(UINT64_MAX, "Test Buffer");
    buffer.append("abc");
    buffer.append("de");
    EXPECT_EQ((std::vector<std::string>{"abc", "de"}), lines(buffer));
    EXPECT_TRUE(log.Texts().empty());
}

TEST(Ringbuffer, stores_its_own_copies_of_line_and_name) {
    std::string name = "Test Buffer";
    Ringbuffer buffer(10, name);
    std::string line = "abc";
    buffer.append(line);
    EXPECT_EQ("abc", line);
    line[0] = 'X';
    name[0] = 'X';
    EXPECT_EQ((std::vector<std::string>{"abc"}), lines(buffer));
    EXPECT_EQ("Test Buffer", buffer.name);

    Ringbuffer unnamed(10, "");
    EXPECT_EQ("", unnamed.name);
}

TEST(Ringbuffer, getData_is_a_live_view_of_the_stored_lines) {
    Ringbuffer buffer(6, "Test Buffer");
    const std::list<std::string>& view = buffer.getData();
    EXPECT_TRUE(view.empty());
    buffer.append("aaa");
    const std::string* first = &view.front();
    buffer.append("bbb");
    EXPECT_EQ(&view, &buffer.getData());
    EXPECT_EQ((std::list<std::string>{"aaa", "bbb"}), view);
    // Stored lines stay where they are while later lines arrive.
    EXPECT_EQ(first, &view.front());
    buffer.append("c");
    EXPECT_EQ((std::list<std::string>{"bbb", "c"}), view);
}

TEST(Ringbuffer, copy_is_an_independent_value) {
    Ringbuffer original(10, "Test Buffer");
    original.append("aaaa");
    original.append("bbbb");

    Ringbuffer copy = original;
    EXPECT_EQ(lines(original), lines(copy));
    EXPECT_EQ("Test Buffer", copy.name);
    EXPECT_EQ(8u, measuredUsedBytes(copy, 10));

    copy.append("ccc");
    EXPECT_EQ((std::vector<std::string>{"bbbb", "ccc"}), lines(copy));
    EXPECT_EQ((std::vector<std::string>{"aaaa", "bbbb"}), lines(original));

    Ringbuffer assigned(1, "Other");
    assigned = original;
    original.append("dddddddddd");
    EXPECT_EQ((std::vector<std::string>{"aaaa", "bbbb"}), lines(assigned));
    EXPECT_EQ("Test Buffer", assigned.name);
    EXPECT_EQ(8u, measuredUsedBytes(assigned, 10));
}

TEST(Ringbuffer, move_hands_over_the_lines_without_copying_them) {
    static_assert(std::is_nothrow_move_constructible<Ringbuffer>::value,
                  "moving a buffer into the map must not allocate");
    Ringbuffer source(10, "Test Buffer");
    source.append("aaaa");
    source.append("bbbb");
    const std::string* front = &source.getData().front();

    Ringbuffer moved(std::move(source));
    EXPECT_TRUE(source.getData().empty());  // NOLINT(bugprone-use-after-move): stated state.
    EXPECT_EQ(front, &moved.getData().front());
    EXPECT_EQ("Test Buffer", moved.name);
    // The limit and the running total came along.
    EXPECT_EQ(8u, measuredUsedBytes(moved, 10));
    moved.append("ccc");
    EXPECT_EQ((std::vector<std::string>{"bbbb", "ccc"}), lines(moved));

    Ringbuffer assigned(1, "Other");
    assigned = std::move(moved);
    EXPECT_TRUE(moved.getData().empty());  // NOLINT(bugprone-use-after-move): stated state.
    EXPECT_EQ((std::vector<std::string>{"bbbb", "ccc"}), lines(assigned));
    EXPECT_EQ("Test Buffer", assigned.name);
    EXPECT_EQ(7u, measuredUsedBytes(assigned, 10));
}

}  // namespace
