/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The dump against a descriptor that misbehaves: short writes, interrupted writes, a write that
// would block or takes nothing, and one that blocks while another thread records. This program
// replaces write() and fsync() (support/write_interposer.h), so the library's calls reach the
// test. Each case runs in a child process of its own.

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/dump_capture.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/write_interposer.h"

namespace {

using namespace ril_dovix_test;
using std::chrono::milliseconds;

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item;
    return text;
}

// Two lines in each buffer, one of them long, so that a dump has eight items (each a text line).
void RecordSample(HalDebug& instance) {
    instance.debug("general first", HALDEBUG_BUF_GENERAL);
    instance.debug(std::string(700, 'g').c_str(), HALDEBUG_BUF_GENERAL);
    instance.debug("priority first", HALDEBUG_BUF_PRIORITY);
    instance.debug("priority second", HALDEBUG_BUF_PRIORITY);
}

ssize_t Fail(int error) {
    errno = error;
    return -1;
}

struct FaultCase {
    const char* name;
    WriteHook hook;
    // What arrives, from the items of a clean dump.
    std::function<std::string(const std::vector<std::string>& items)> expected;
    size_t reports;  // Of "Failed to dump fd: %d".
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Whole(const std::vector<std::string>& items) {
    return Join(items);
}

// Item 2 is the long line of the general buffer, after its Begin banner and first line.
constexpr size_t kLongLine = 2;

const FaultCase kFaults[] = {
        {"one_byte_per_write",
         [](size_t, int fd, const void* data, size_t) { return RealWrite(fd, data, 1); }, Whole, 0},
        {"half_of_the_rest_per_write",
         [](size_t, int fd, const void* data, size_t size) {
             return RealWrite(fd, data, size > 1 ? size / 2 : size);
         },
         Whole, 0},
        {"interrupted_before_every_write",
         [](size_t call, int fd, const void* data, size_t size) {
             return call % 2 == 0 ? Fail(EINTR) : RealWrite(fd, data, size);
         },
         Whole, 0},
        {"interrupted_between_short_writes",
         [](size_t call, int fd, const void* data, size_t size) {
             return call % 2 == 0 ? Fail(EINTR) : RealWrite(fd, data, std::min<size_t>(size, 3));
         },
         Whole, 0},
        // A descriptor that would block fails the item, once reported; the next item is whole.
        {"would_block_on_a_line",
         [](size_t call, int fd, const void* data, size_t size) {
             return call == kLongLine ? Fail(EAGAIN) : RealWrite(fd, data, size);
         },
         [](std::vector<std::string> items) {
             items.erase(items.begin() + kLongLine);
             return Join(items);
         },
         1},
        {"would_block_on_a_banner",
         [](size_t call, int fd, const void* data, size_t size) {
             return call == 0 ? Fail(EAGAIN) : RealWrite(fd, data, size);
         },
         [](std::vector<std::string> items) {
             items.erase(items.begin());
             return Join(items);
         },
         1},
        // A write that takes nothing ends the item without a report.
        {"nothing_taken_on_a_line",
         [](size_t call, int fd, const void* data, size_t size) {
             return call == kLongLine ? 0 : RealWrite(fd, data, size);
         },
         [](std::vector<std::string> items) {
             items.erase(items.begin() + kLongLine);
             return Join(items);
         },
         0},
        // Part of a line went out before the descriptor filled up: the rest is reported missing.
        {"no_space_after_part_of_a_line",
         [](size_t call, int fd, const void* data, size_t size) {
             if (call == kLongLine) return RealWrite(fd, data, 5);
             return call == kLongLine + 1 ? Fail(ENOSPC) : RealWrite(fd, data, size);
         },
         [](std::vector<std::string> items) {
             items[kLongLine].resize(5);
             return Join(items);
         },
         1},
};

class WriteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaults, every_item_arrives_whole_or_is_reported_and_the_dump_flushes_once) {
    const FaultCase& c = GetParam();
    RunInChild([&c] {
        HalDebug& instance = HalDebug::getInstance();
        RecordSample(instance);
        const std::vector<std::string> items = splitLines(DumpText(instance));
        ASSERT_EQ(8u, items.size());

        LogCapture log;
        const int fd = MakeMemoryFile();
        const int fsyncsBefore = FsyncCalls(fd);  // The number may have served a closed file.
        SetWriteHook(fd, c.hook);
        const int result = instance.dump(fd);
        ClearWriteHook();

        EXPECT_EQ(c.expected(items), ReadAll(fd));
        EXPECT_EQ(std::vector<std::string>(c.reports, "Failed to dump fd: " + std::to_string(fd)),
                  log.texts());
        EXPECT_EQ(fsyncsBefore + 1, FsyncCalls(fd));
        EXPECT_EQ(0, result);
        close(fd);
    });
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaults, ::testing::ValuesIn(kFaults),
                         ril_dovix_test::ByName());

// Without the retries a one-byte-per-write descriptor would keep only the first byte of each
// banner; a name too long for the scratch area must come out whole all the same.
TEST(WriteFaults, a_name_of_600_bytes_arrives_whole_through_one_byte_writes) {
    RunInChild([] {
        static const std::string longName(600, 'n');
        haldebug_buf_name_array[HALDEBUG_BUF_GENERAL] = longName.c_str();
        HalDebug& instance = HalDebug::getInstance();
        const int fd = MakeMemoryFile();
        SetWriteHook(fd, [](size_t, int fd, const void* data, size_t) {
            return RealWrite(fd, data, 1);
        });
        instance.dump(fd);
        ClearWriteHook();
        EXPECT_EQ(BeginBanner(longName) + EndBanner(longName) + BeginBanner(kPriority) +
                          EndBanner(kPriority),
                  ReadAll(fd));
        close(fd);
    });
}

TEST(Flush, one_fsync_per_dump_also_with_recording_switched_off) {
    RunInChild([] {
        ASSERT_EQ(0, property_set("persist.vendor.radio.haldebug", "disable"));
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("dropped", HALDEBUG_BUF_GENERAL);
        const int fd = MakeMemoryFile();
        EXPECT_EQ(0, instance.dump(fd));
        EXPECT_EQ(0, instance.dump(fd));
        EXPECT_EQ(0, WriteCalls(fd));
        EXPECT_EQ(2, FsyncCalls(fd));  // The first memory file of this process.
        close(fd);
    });
}

TEST(Flush, one_fsync_per_dump_whatever_failed) {
    RunInChild([] {
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        RecordSample(instance);
        EXPECT_EQ(-1, instance.dump(-1));
        EXPECT_EQ(8, WriteCalls(-1));  // Each failed item is tried once.
        EXPECT_EQ(1, FsyncCalls(-1));
    });
}

// --- Recording while a section is being written ---------------------------------------------

// Events seen by the test, in the order they happened.
class Timeline {
  public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until event has happened or timeout has passed; returns whether it happened.
    bool waitFor(const std::string& event, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return has(event); });
    }
    bool happened(const std::string& event) {
        std::lock_guard<std::mutex> lock(lock_);
        return has(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }

  private:
    bool has(const std::string& event) const {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// The dump blocks inside the general section, on the write of its first line. A debug() for the
// general buffer made meanwhile must not complete until that section's End banner is written,
// and its line is not part of the section. A debug() for the priority buffer does not wait.
TEST(Concurrency, recording_waits_for_the_section_of_its_buffer_and_only_that) {
    RunInChild([] {
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("general before", HALDEBUG_BUF_GENERAL);
        instance.debug("priority before", HALDEBUG_BUF_PRIORITY);

        Timeline timeline;
        const std::string generalEnd = EndBanner(kGeneral);
        const int fd = MakeMemoryFile();
        SetWriteHook(fd, [&](size_t call, int fd, const void* data, size_t size) {
            if (call == 1) {
                timeline.add("dump blocked");
                EXPECT_TRUE(timeline.waitFor("general started", milliseconds(10000)));
                // Long enough for an unguarded append to finish many times over.
                EXPECT_FALSE(timeline.waitFor("general done", milliseconds(300)))
                        << "recorded into the general buffer inside its section";
                EXPECT_TRUE(timeline.waitFor("priority done", milliseconds(10000)))
                        << "recording into the priority buffer waited for the general section";
            }
            const ssize_t written = RealWrite(fd, data, size);
            if (std::string(static_cast<const char*>(data), size) == generalEnd) {
                timeline.add("general end written");
            }
            return written;
        });

        std::thread dumper([&] { instance.dump(fd); });
        ASSERT_TRUE(timeline.waitFor("dump blocked", milliseconds(10000)));
        std::thread general([&] {
            timeline.add("general started");
            instance.debug("general during", HALDEBUG_BUF_GENERAL);
            timeline.add("general done");
        });
        std::thread priority([&] {
            instance.debug("priority during", HALDEBUG_BUF_PRIORITY);
            timeline.add("priority done");
        });
        dumper.join();
        general.join();
        priority.join();
        ClearWriteHook();

        const std::vector<std::string> events = timeline.events();
        const auto at = [&events](const char* event) {
            return std::find(events.begin(), events.end(), event) - events.begin();
        };
        EXPECT_LT(at("general end written"), at("general done"));

        const std::string text = ReadAll(fd);
        const std::string generalSection = SectionBody(text, kGeneral);
        EXPECT_NE(std::string::npos, generalSection.find("] general before\n"));
        EXPECT_EQ(std::string::npos, generalSection.find("general during"));
        EXPECT_NE(std::string::npos, SectionBody(text, kPriority).find("] priority during\n"));
        EXPECT_NE(std::string::npos,
                  SectionBody(DumpText(instance), kGeneral).find("] general during\n"));
        close(fd);
    });
}

}  // namespace
