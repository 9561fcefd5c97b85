/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Dumps through write() and fsync() of this program's own (support/write_interposer.h), which
// take the library's calls for one chosen descriptor: a script says what each write() does (a
// short write, EINTR, a write that takes nothing, a failure, or the pipe's reader going away
// before the call), and fsync() can be made to fail. Every other call goes to the system. Each
// case runs in a child process of its own.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/descriptors.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/property_keys.h"
#include "support/sample_dump.h"
#include "support/write_interposer.h"

namespace {

using ril_dovix_test::operator<<;
using namespace ril_dovix_test;
using std::chrono::milliseconds;

// --- The script -------------------------------------------------------------------------------

enum class Act { kPass, kShort, kHalf, kInterrupt, kTakeNothing, kFail, kCloseReader };

// What one write() call does.
struct Step {
    Act act;
    size_t bytes = 0;  // kShort: the most bytes this call writes.
    int error = 0;     // kFail: the errno.
};

const Step kPass{Act::kPass};
const Step kHalf{Act::kHalf};  // Half of what is left, at least one byte.
const Step kInterrupt{Act::kInterrupt};
const Step kTakeNothing{Act::kTakeNothing};
const Step kCloseReader{Act::kCloseReader};

Step ShortBy(size_t bytes) {
    return Step{Act::kShort, bytes};
}

Step FailWith(int error) {
    return Step{Act::kFail, 0, error};
}

// The step of each write() call, counted from 0.
using Script = std::function<Step(size_t call)>;

// kCloseReader drains this read end into gDrained, then closes it.
int gReader = -1;
std::string gDrained;

void DrainAndCloseReader() {
    fcntl(gReader, F_SETFL, O_NONBLOCK);
    gDrained += DrainPipe(gReader);
    close(gReader);
    gReader = -1;
}

// Carries out one step of a script on a write() call.
ssize_t Perform(const Step& step, int fd, const void* data, size_t size) {
    switch (step.act) {
        case Act::kPass:
            break;
        case Act::kShort:
            size = std::min(size, step.bytes);
            break;
        case Act::kHalf:
            size = size > 1 ? size / 2 : size;
            break;
        case Act::kInterrupt:
            errno = EINTR;
            return -1;
        case Act::kTakeNothing:
            return 0;
        case Act::kFail:
            errno = step.error;
            return -1;
        case Act::kCloseReader:
            DrainAndCloseReader();
            break;
    }
    return RealWrite(fd, data, size);
}

// Scripts the writes to fd until EndScript().
void RunScript(int fd, Script script) {
    SetWriteHook(fd, [script = std::move(script)](size_t call, int target, const void* data,
                                                  size_t size) {
        return Perform(script(call), target, data, size);
    });
}

void EndScript() {
    ClearWriteHook();
    SetFsyncError(-1, 0);
}

// --- Faults of single writes, against the items of the sample dump -----------------------------

// The sample's items: 0 Begin General, 1-3 its lines (2 is 300 bytes long), 4 End General,
// 5 Begin Priority, 6-7 its lines, 8 End Priority.
constexpr size_t kItems = 9;
constexpr size_t kLongLine = 2;

struct FaultCase {
    const char* name;
    Script script;
    std::map<size_t, size_t> kept;  // Items that arrive cut: item -> bytes that arrive.
    size_t reports;                 // Of "Failed to dump fd: %d".
};

const FaultCase kFaults[] = {
        // Short and interrupted writes are retried: every item arrives whole, no report.
        {"at_most_7_bytes_per_write", [](size_t) { return ShortBy(7); }, {}, 0},
        {"one_byte_per_write", [](size_t) { return ShortBy(1); }, {}, 0},
        {"half_of_the_rest_per_write", [](size_t) { return kHalf; }, {}, 0},
        {"every_other_write_interrupted",
         [](size_t call) { return call % 2 == 0 ? kInterrupt : kPass; },
         {},
         0},
        {"interrupted_between_short_writes",
         [](size_t call) { return call % 2 == 0 ? kInterrupt : ShortBy(3); },
         {},
         0},
        {"interrupted_and_short_writes_mixed",
         [](size_t call) {
             return call % 3 == 0 ? kInterrupt : call % 3 == 1 ? ShortBy(5) : kPass;
         },
         {},
         0},
        // A write that takes nothing ends the item without a report.
        {"nothing_taken_on_a_line",
         [](size_t call) { return call == kLongLine ? kTakeNothing : kPass; },
         {{kLongLine, 0}},
         0},
        {"short_write_then_nothing_taken",
         [](size_t call) {
             return call == kLongLine ? ShortBy(10) : call == kLongLine + 1 ? kTakeNothing : kPass;
         },
         {{kLongLine, 10}},
         0},
        // A failed write ends the item, once reported; the next item is whole.
        {"would_block_on_a_line",
         [](size_t call) { return call == kLongLine ? FailWith(EAGAIN) : kPass; },
         {{kLongLine, 0}},
         1},
        {"would_block_on_the_first_banner",
         [](size_t call) { return call == 0 ? FailWith(EAGAIN) : kPass; },
         {{0, 0}},
         1},
        {"no_space_on_the_first_banner",
         [](size_t call) { return call == 0 ? FailWith(ENOSPC) : kPass; },
         {{0, 0}},
         1},
        {"short_write_then_would_block",
         [](size_t call) {
             return call == kLongLine       ? ShortBy(10)
                    : call == kLongLine + 1 ? FailWith(EAGAIN)
                                            : kPass;
         },
         {{kLongLine, 10}},
         1},
        // Part of a line went out before the descriptor filled up: the rest is reported missing.
        {"no_space_after_part_of_a_line",
         [](size_t call) {
             return call == kLongLine       ? ShortBy(5)
                    : call == kLongLine + 1 ? FailWith(ENOSPC)
                                            : kPass;
         },
         {{kLongLine, 5}},
         1},
        {"interrupted_then_io_error_on_a_line",
         [](size_t call) {
             return call == kLongLine ? kInterrupt : call == kLongLine + 1 ? FailWith(EIO) : kPass;
         },
         {{kLongLine, 0}},
         1},
        {"io_error_on_the_last_banner",
         [](size_t call) { return call == kItems - 1 ? FailWith(EIO) : kPass; },
         {{kItems - 1, 0}},
         1},
        {"every_write_fails",
         [](size_t) { return FailWith(EBADF); },
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}},
         kItems},
};

class WriteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaults, each_item_arrives_whole_or_as_far_as_the_fault_lets_it_and_one_fsync_follows) {
    const FaultCase& c = GetParam();
    RunInChild([&c] {
        const std::vector<std::string> items = SplitLines(RecordSampleDump());
        ASSERT_EQ(kItems, items.size());
        std::string expected;
        for (size_t i = 0; i < items.size(); ++i) {
            const auto cut = c.kept.find(i);
            expected += cut == c.kept.end() ? items[i] : items[i].substr(0, cut->second);
        }

        LogCapture log;
        const MemoryFile file;
        const int fsyncsBefore =
                FsyncCalls(file.fd());  // The number may have served a closed file.
        RunScript(file.fd(), c.script);
        const int result = HalDebug::getInstance().dump(file.fd());
        EndScript();

        EXPECT_EQ(expected, file.Read());
        EXPECT_EQ(std::vector<std::string>(c.reports, FailedDumpReport(file.fd())), log.Texts());
        EXPECT_EQ(fsyncsBefore + 1, FsyncCalls(file.fd()));
        EXPECT_EQ(0, result);
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, WriteFaults, ::testing::ValuesIn(kFaults), ByName());

// Without the retries a one-byte-per-write descriptor would keep only the first byte of each
// banner; a name too long for the scratch area must come out whole all the same.
TEST(WriteFaults, a_name_of_600_bytes_arrives_whole_through_one_byte_writes) {
    RunInChild([] {
        static const std::string longName(600, 'n');
        haldebug_buf_name_array[HALDEBUG_BUF_GENERAL] = longName.c_str();
        HalDebug& instance = HalDebug::getInstance();
        const MemoryFile file;
        RunScript(file.fd(), [](size_t) { return ShortBy(1); });
        instance.dump(file.fd());
        EndScript();
        EXPECT_EQ(BeginBanner(longName) + EndBanner(longName) + BeginBanner(kPriority) +
                          EndBanner(kPriority),
                  file.Read());
    });
}

// The reader of a pipe goes away just before the write of item k: the items before it arrived,
// and it and every item after fail with EPIPE, one report each.
TEST(DumpInjectedFaults, pipe_reader_closing_midway_fails_the_rest_with_one_report_each) {
    RunInChild([] {
        const std::vector<std::string> items = SplitLines(RecordSampleDump());
        ASSERT_NE(SIG_ERR, signal(SIGPIPE, SIG_IGN));
        for (size_t k : {0, 1, 4, 5, 8}) {
            SCOPED_TRACE("reader closes before item " + std::to_string(k));
            int fds[2];
            ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
            gReader = fds[0];
            gDrained.clear();
            std::string expected;
            for (size_t i = 0; i < k; ++i) expected += items[i];

            LogCapture log;
            RunScript(fds[1], [k](size_t call) { return call == k ? kCloseReader : kPass; });
            HalDebug::getInstance().dump(fds[1]);
            EndScript();
            EXPECT_EQ(-1, gReader);
            EXPECT_EQ(expected, gDrained);
            EXPECT_EQ(std::vector<std::string>(items.size() - k, FailedDumpReport(fds[1])),
                      log.Texts());
            close(fds[1]);
        }
    });
}

// --- The flush --------------------------------------------------------------------------------

TEST(DumpInjectedFaults, dump_returns_the_flush_result_and_never_reports_it) {
    RunInChild([] {
        const std::string truth = RecordSampleDump();
        for (int error : {0, EIO, EINTR, EROFS}) {
            SCOPED_TRACE("fsync errno " + std::to_string(error));
            const MemoryFile file;
            LogCapture log;
            RunScript(file.fd(), [](size_t) { return kPass; });
            SetFsyncError(file.fd(), error);
            const int result = HalDebug::getInstance().dump(file.fd());
            EndScript();
            EXPECT_EQ(error == 0 ? 0 : -1, result);
            EXPECT_EQ(truth, file.Read());
            EXPECT_TRUE(log.Texts().empty());
        }
    });
}

TEST(Flush, one_fsync_per_dump_whatever_failed) {
    RunInChild([] {
        RecordSampleDump();
        LogCapture log;
        const int writesBefore = WriteCalls(-1);
        const int fsyncsBefore = FsyncCalls(-1);
        EXPECT_EQ(-1, HalDebug::getInstance().dump(-1));
        EXPECT_EQ(writesBefore + static_cast<int>(kItems), WriteCalls(-1))
                << "each failed item is tried once";
        EXPECT_EQ(fsyncsBefore + 1, FsyncCalls(-1));
    });
}

// With recording switched off there is no buffer: nothing is written or reported, and the
// descriptor is still flushed once per dump, whose result the dump returns.
struct Target {
    const char* name;
    std::function<int()> open;  // Returns the descriptor to dump to.
};

const Target kAnyTarget[] = {
        {"memory_file", MakeMemoryFile},
        {"pipe",
         [] {
             int fds[2];
             return pipe(fds) == 0 ? fds[1] : -1;
         }},
        {"minus_one", [] { return -1; }},
};

class SwitchedOff : public ::testing::TestWithParam<Target> {};

TEST_P(SwitchedOff, dump_writes_nothing_and_returns_the_flush_result) {
    RunInChild([] {
        ASSERT_EQ(0, property_set(kEnableProperty, "disable"));
        LogCapture log;
        HalDebug& instance = HalDebug::getInstance();
        instance.debug("dropped", HALDEBUG_BUF_GENERAL);
        const int fd = GetParam().open();
        const int writesBefore = WriteCalls(fd);
        const int fsyncsBefore = FsyncCalls(fd);
        const int first = instance.dump(fd);
        const int second = instance.dump(fd);
        EXPECT_EQ(writesBefore, WriteCalls(fd)) << "nothing may be written";
        EXPECT_EQ(fsyncsBefore + 2, FsyncCalls(fd)) << "one fsync per dump";

        // What fsync() itself makes of the descriptor: 0 for the file, -1 for the others.
        EXPECT_EQ(fsync(fd), first);
        EXPECT_EQ(first, second);
        if (fd >= 0) {
            struct stat st = {};
            ASSERT_EQ(0, fstat(fd, &st));
            int pending = -1;
            if (!S_ISREG(st.st_mode)) {
                ASSERT_EQ(0, ioctl(fd, FIONREAD, &pending));
            }
            EXPECT_EQ(0, S_ISREG(st.st_mode) ? st.st_size : pending) << "nothing may be written";
        }
        EXPECT_EQ((std::vector<std::string>{"HalDebug disabled."}), log.Texts());
    });
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SwitchedOff, ::testing::ValuesIn(kAnyTarget), ByName());

// --- Recording while a section is being written -----------------------------------------------

// Events seen by the test, in the order they happened.
class Timeline {
  public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until event has happened or timeout has passed; returns whether it happened.
    bool WaitFor(const std::string& event, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return Has(event); });
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }

  private:
    bool Has(const std::string& event) const {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    // Guarded by lock_; not annotated, since the waits hold it through std::unique_lock, which
    // the analysis does not follow.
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
        const MemoryFile file;
        SetWriteHook(file.fd(), [&](size_t call, int fd, const void* data, size_t size) {
            if (call == 1) {
                timeline.Add("dump blocked");
                EXPECT_TRUE(timeline.WaitFor("general started", milliseconds(10000)));
                // Long enough for an unguarded append to finish many times over.
                EXPECT_FALSE(timeline.WaitFor("general done", milliseconds(300)))
                        << "recorded into the general buffer inside its section";
                EXPECT_TRUE(timeline.WaitFor("priority done", milliseconds(10000)))
                        << "recording into the priority buffer waited for the general section";
            }
            const ssize_t written = RealWrite(fd, data, size);
            if (std::string(static_cast<const char*>(data), size) == generalEnd) {
                timeline.Add("general end written");
            }
            return written;
        });

        std::thread dumper([&] { instance.dump(file.fd()); });
        ASSERT_TRUE(timeline.WaitFor("dump blocked", milliseconds(10000)));
        std::thread general([&] {
            timeline.Add("general started");
            instance.debug("general during", HALDEBUG_BUF_GENERAL);
            timeline.Add("general done");
        });
        std::thread priority([&] {
            instance.debug("priority during", HALDEBUG_BUF_PRIORITY);
            timeline.Add("priority done");
        });
        dumper.join();
        general.join();
        priority.join();
        ClearWriteHook();

        const std::vector<std::string> events = timeline.Events();
        const auto at = [&events](const char* event) {
            return std::find(events.begin(), events.end(), event) - events.begin();
        };
        EXPECT_LT(at("general end written"), at("general done"));

        const ParsedDump dump = ParseDump(file.Read());
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        const pid_t tid = gettid();
        EXPECT_EQ((std::vector<std::string>{"general before\n"}),
                  Messages(dump.Lines(kGeneral), tid));
        const std::vector<std::string> priorityLines = Messages(dump.Lines(kPriority));
        EXPECT_NE(priorityLines.end(),
                  std::find(priorityLines.begin(), priorityLines.end(), "priority during\n"));
        const std::vector<std::string> later =
                Messages(ParseDump(DumpText(instance)).Lines(kGeneral));
        EXPECT_EQ((std::vector<std::string>{"general before\n", "general during\n"}), later);
    });
}

}  // namespace
