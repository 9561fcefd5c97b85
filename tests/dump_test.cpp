/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Dumping the buffers: the exact text, the descriptor's flush, and the reports of failed writes.
// Recording switched off and the count of writes and flushes are in dump_injected_faults_test.
// Each case runs in a child process of its own, since the instance and the properties are
// process-wide.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/descriptors.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/property_keys.h"

namespace {

using ril_dovix_test::operator<<;
using namespace ril_dovix_test;

TEST(DumpText, two_empty_buffers_give_four_banners_of_226_bytes) {
    RunInChild([] {
        LogCapture log;
        const CapturedDump dump = CaptureDump(HalDebug::getInstance());
        const std::string& text = dump.text;
        EXPECT_EQ(EmptyDumpText(), text);
        // The banners as the library writes them, byte for byte, each one item.
        EXPECT_EQ((std::vector<std::string>{
                          "========== Haldebug Begin Dump General Buffer ==========\n",
                          "========== Haldebug End Dump General Buffer ==========\n",
                          "========== Haldebug Begin Dump Priority Buffer ==========\n",
                          "========== Haldebug End Dump Priority Buffer ==========\n"}),
                  SplitLines(text));
        EXPECT_EQ(226u, text.size());
        EXPECT_EQ(0, dump.result);
        EXPECT_TRUE(log.Texts().empty());
    });
}

TEST(DumpText, holds_each_buffers_lines_oldest_first_between_its_banners) {
    RunInChild([] {
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("general 1", HALDEBUG_BUF_GENERAL);
        instance.debug("priority 1", HALDEBUG_BUF_PRIORITY);
        instance.debug("general 2\n", HALDEBUG_BUF_GENERAL);
        instance.debug("priority 2", HALDEBUG_BUF_PRIORITY);
        instance.debug("general 3", HALDEBUG_BUF_GENERAL);

        const ParsedDump dump = ParseDump(DumpText(instance));
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        EXPECT_EQ((std::vector<std::string>{"general 1\n", "general 2\n", "general 3\n"}),
                  Messages(dump.Lines(kGeneral), gettid()));
        EXPECT_EQ((std::vector<std::string>{"priority 1\n", "priority 2\n"}),
                  Messages(dump.Lines(kPriority), gettid()));
        EXPECT_TRUE(log.Texts().empty());
    });
}

TEST(DumpText, lines_in_the_priority_buffer_only_leave_general_banners_back_to_back) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("first", HALDEBUG_BUF_PRIORITY);
        instance.debug("second", HALDEBUG_BUF_PRIORITY);

        const std::string text = DumpText(instance);
        const std::string head =
                BeginBanner(kGeneral) + EndBanner(kGeneral) + BeginBanner(kPriority);
        EXPECT_EQ(head, text.substr(0, head.size()));
        const ParsedDump dump = ParseDump(text);
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        EXPECT_TRUE(dump.Lines(kGeneral).empty());
        EXPECT_EQ((std::vector<std::string>{"first\n", "second\n"}),
                  Messages(dump.Lines(kPriority), gettid()));
    });
}

// A message with newlines inside is one stored line; it shows as several text lines, only the
// first of them stamped.
TEST(DumpText, line_with_inner_newlines_is_written_as_stored) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("one\ntwo\nthree", HALDEBUG_BUF_GENERAL);
        const std::string body = SectionBody(DumpText(instance), kGeneral);
        RecordedLine line;
        ASSERT_TRUE(ParseRecordedLine(body, &line)) << body;
        EXPECT_EQ("one\ntwo\nthree\n", line.message);
    });
}

TEST(DumpText, holds_exactly_the_newest_lines_that_fit_the_limit) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kSizeProperty, "1"));
        HalDebug& instance = HalDebug::getInstance();
        std::vector<std::string> recorded;
        for (int i = 10; i < 50; ++i) {
            recorded.push_back("message " + std::to_string(i) + "\n");
            instance.debug(recorded.back().c_str(), HALDEBUG_BUF_GENERAL);
        }
        // All lines are of one length; as many of the newest as fit in 1024 bytes remain.
        const size_t lineBytes = RecordedLineLength(gettid(), std::string("message 10").size());
        const size_t kept = 1024 / lineBytes;
        const ParsedDump dump = ParseDump(DumpText(instance));
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        EXPECT_EQ(std::vector<std::string>(recorded.end() - kept, recorded.end()),
                  Messages(dump.Lines(kGeneral), gettid()));
    });
}

TEST(DumpText, two_dumps_in_a_row_are_identical_and_change_nothing) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("kept", HALDEBUG_BUF_GENERAL);
        instance.debug("kept too", HALDEBUG_BUF_PRIORITY);
        const std::string first = DumpText(instance);
        EXPECT_EQ(first, DumpText(instance));
        instance.debug("later", HALDEBUG_BUF_GENERAL);
        const ParsedDump dump = ParseDump(DumpText(instance));
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        EXPECT_EQ((std::vector<std::string>{"kept\n", "later\n"}),
                  Messages(dump.Lines(kGeneral), gettid()));
    });
}

// The descriptor stays the caller's: written from its current position, left open.
TEST(DumpText, writes_at_the_descriptors_position_and_leaves_it_open) {
    RunInChild([] {
        const int fd = MakeMemoryFile();
        ASSERT_EQ(7, write(fd, "before\n", 7));
        EXPECT_EQ(0, HalDebug::getInstance().dump(fd));
        EXPECT_EQ("before\n" + EmptyDumpText(), ReadAll(fd));
        EXPECT_EQ(static_cast<off_t>(7 + 226), lseek(fd, 0, SEEK_CUR));
        EXPECT_NE(-1, fcntl(fd, F_GETFD));
        close(fd);
    });
}

// A name too long for the 512-byte scratch area is still written whole in both banners.
TEST(DumpText, a_name_of_600_bytes_arrives_whole_in_both_banners) {
    RunInChild([] {
        static const std::string longName(600, 'N');
        haldebug_buf_name_array[HALDEBUG_BUF_PRIORITY] = longName.c_str();
        HalDebug& instance = HalDebug::getInstance();
        const std::string text = DumpText(instance);
        EXPECT_EQ(BeginBanner(kGeneral) + EndBanner(kGeneral) + BeginBanner(longName) +
                          EndBanner(longName),
                  text);
        const std::vector<std::string> items = SplitLines(text);
        ASSERT_EQ(4u, items.size());
        EXPECT_EQ(643u, items[2].size());
        EXPECT_EQ("========== Haldebug Begin Dump " + longName + " ==========\n", items[2]);
        EXPECT_EQ("========== Haldebug End Dump " + longName + " ==========\n", items[3]);
    });
}

// --- The descriptor the dump is given -------------------------------------------------------

struct Target {
    const char* name;
    std::function<int()> open;  // Returns the descriptor to dump to.
};

int OpenClosed() {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

const Target kUnwritable[] = {
        {"minus_one", [] { return -1; }},
        {"closed", OpenClosed},
        {"dev_full", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"read_only", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }},
};

class UnwritableTarget : public ::testing::TestWithParam<Target> {};

// Each failed write is reported on its own: four banners plus one per stored line.
TEST_P(UnwritableTarget, reports_every_failed_item_and_returns_the_failed_flush) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("g1", HALDEBUG_BUF_GENERAL);
        instance.debug("g2", HALDEBUG_BUF_GENERAL);
        instance.debug("p1", HALDEBUG_BUF_PRIORITY);
        const int fd = GetParam().open();

        LogCapture log;
        EXPECT_EQ(-1, instance.dump(fd));
        EXPECT_EQ(std::vector<std::string>(4 + 3, FailedDumpReport(fd)), log.Texts());
        log.ExpectAllRadioErrors();
    });
}

INSTANTIATE_TEST_SUITE_P(Descriptors, UnwritableTarget, ::testing::ValuesIn(kUnwritable), ByName());

// A pipe accepts the whole text but cannot be flushed: no report, and the dump returns -1.
TEST(DumpTarget, pipe_receives_the_whole_text_and_the_failed_flush_is_not_reported) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("through a pipe", HALDEBUG_BUF_GENERAL);
        instance.debug("priority through a pipe", HALDEBUG_BUF_PRIORITY);
        const std::string expected = DumpText(instance);

        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        LogCapture log;
        EXPECT_EQ(-1, instance.dump(fds[1]));  // The text is far smaller than the pipe.
        close(fds[1]);
        EXPECT_EQ(expected, DrainPipe(fds[0]));
        close(fds[0]);
        EXPECT_TRUE(log.Texts().empty());
    });
}

}  // namespace
