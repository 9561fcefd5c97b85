/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The buffers' crash details as a crash dumper finds them. The program exports the stand-in of
// the C library's functions (support/crash_detail_stand_in.h), which libril_dovix finds by its
// run-time look-up, as on a device. Each case starts from the state at load in a child.

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HalDebug.h"
#include "host/properties.h"
#include "support/child_process.h"
#include "support/crash_detail_stand_in.h"
#include "support/crash_dumper.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/property_keys.h"

namespace {

using namespace ril_dovix_test;

constexpr char kSwitchProperty[] = "persist.vendor.radio.haldebug.crashdetail";
constexpr char kDebuggableProperty[] = "ro.debuggable";
constexpr char kGeneralName[] = "libril_dovix General Buffer";
constexpr char kPriorityName[] = "libril_dovix Priority Buffer";
constexpr size_t kWindowBytes = 8192;

int InUse() {
    int count = 0;
    for (const StandInCrashDetail& slot : ril_dovix_stand_in_details) count += slot.in_use;
    return count;
}

// The message of index i: lengths vary, so that a new line and the lines it evicts differ.
struct MessageText {
    char text[64];
    const char* c_str() const { return text; }
};
MessageText Message(int i) {
    // On the stack, not the heap: a fork's child finds no block that only another thread held.
    MessageText message;
    const int length = snprintf(message.text, sizeof(message.text), "line %06d ", i);
    memset(message.text + length, 'x', static_cast<size_t>(i % 41));
    message.text[length + i % 41] = '\0';
    return message;
}

// A recorded line of Message(): stamp, thread id, message, newline.
const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] line (\d{6}) x*\n)");

// Checks a crash detail's data as a reader takes it: whole lines of consecutive messages, then a
// zero (the newest whole) or a part of the next line (cut, no newline in it). Returns the number of
// the last whole line, or -1 when there is none.
int ExpectWholeLines(const std::string& data, bool* cut) {
    std::string text = data;
    size_t zeros = 0;
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
        ++zeros;
    }
    EXPECT_EQ(std::string::npos, text.find('\0')) << "a zero among the lines";
    *cut = zeros == 0 && !text.empty();
    int last = -1;
    auto begin = std::sregex_iterator(text.begin(), text.end(), kLine,
                                      std::regex_constants::match_continuous);
    size_t consumed = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        if (it->position() != static_cast<long>(consumed)) break;
        const int number = std::stoi((*it)[1]);
        if (last >= 0) {
            EXPECT_EQ(last + 1, number) << "lines missing or out of order";
        }
        last = number;
        consumed += static_cast<size_t>(it->length());
    }
    const std::string rest = text.substr(consumed);
    if (*cut) {
        EXPECT_EQ(std::string::npos, rest.find('\n')) << "more than one line is cut: " << rest;
    } else {
        EXPECT_EQ("", rest) << "bytes after the whole lines";
    }
    return last;
}

// The body of the section of buffer name in a dump.
std::string SectionBody(const std::string& dump, const std::string& name) {
    const std::string begin = BeginBanner(name);
    const size_t start = dump.find(begin);
    const size_t end = dump.find(EndBanner(name));
    if (start == std::string::npos || end == std::string::npos) return "";
    return dump.substr(start + begin.size(), end - start - begin.size());
}

// The newest lines of a section that fit a window with their terminating zero: a suffix of the
// body that starts where a line does.
std::string NewestLines(const std::string& body, size_t window) {
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )");
    for (size_t start = body.size() > window - 1 ? body.size() - (window - 1) : 0;
         start < body.size(); ++start) {
        if (start > 0 && body[start - 1] != '\n') continue;
        if (std::regex_search(body.begin() + static_cast<long>(start), body.end(), stamp,
                              std::regex_constants::match_continuous)) {
            return body.substr(start);
        }
    }
    return "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Crashes the way a service does: a store through a bad pointer, with no handler of its own.
[[noreturn]] void Crash() {
    // An address in the unmapped first page, read from a volatile so that the compiler cannot
    // tell the store is bad and leave it out.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
    abort();
}

#define SKIP_IF_UNTRACEABLE(report) \
    if (!(report).skipReason.empty()) GTEST_SKIP() << (report).skipReason

// A service records into both buffers from two threads, with messages of several lines and of
// other bytes among them, dumps, and crashes: the tombstone holds each buffer's newest lines as
// the dump ended, byte for byte. With RIL_DOVIX_TOMBSTONE_OUT set, the tombstone (text in both
// forms, protobuf) and the dump are written there for the report tool's tests.
TEST(CrashDetail, the_crash_dumper_finds_each_buffers_newest_lines_as_the_last_dump_ended) {
    char dir[] = "/tmp/ril_dovix_crash_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string dumpPath = std::string(dir) + "/dump.txt";
    const CrashReport report = CrashAndDump([&dumpPath] {
        property_set(kSwitchProperty, "on");
        HalDebug& hal = HalDebug::getInstance();
        auto record = [&hal](kestro_haldebug_buffer_e buffer, int lines) {
            for (int i = 0; i < lines; ++i) {
                const std::string message =
                        i % 50 == 7 ? "two\nlines, \t\xc3\xa9 'quoted' \\12" : Message(i).c_str();
                hal.debug(message.c_str(), buffer);
            }
        };
        std::thread general(record, HALDEBUG_BUF_GENERAL, 900);
        std::thread priority(record, HALDEBUG_BUF_PRIORITY, 300);
        general.join();
        priority.join();
        FILE* out = fopen(dumpPath.c_str(), "w");
        if (out == nullptr) _exit(3);
        hal.dump(fileno(out));
        fclose(out);
        Crash();
    });
    SKIP_IF_UNTRACEABLE(report);
    ASSERT_EQ("", report.failure);
    EXPECT_EQ(SIGSEGV, report.signal);
    ASSERT_EQ(2u, report.details.size());
    const std::string dump = ReadFile(dumpPath);
    const struct {
        const char* detail;
        const char* buffer;
    } expected[] = {{kGeneralName, "General Buffer"}, {kPriorityName, "Priority Buffer"}};
    for (size_t i = 0; i < 2; ++i) {
        const CrashedDetail& detail = report.details[i];
        EXPECT_EQ(expected[i].detail, detail.name);
        const std::string lines = NewestLines(SectionBody(dump, expected[i].buffer), kWindowBytes);
        ASSERT_GT(lines.size(), kWindowBytes - 200) << "the window is not full";
        EXPECT_EQ(lines + std::string(1, '\0'), detail.data) << expected[i].buffer;
    }
    if (const char* out = getenv("RIL_DOVIX_TOMBSTONE_OUT")) {
        const std::string base = std::string(out) + "/tombstone_";
        WriteFile(base + "00", TombstoneText(report, true));
        WriteFile(base + "00.pb", TombstoneProto(report));
        WriteFile(base + "01", TombstoneText(report, false));
        WriteFile(std::string(out) + "/dump.txt", dump);
    }
    unlink(dumpPath.c_str());
    rmdir(dir);
}

// A crash inside the C library's replace_data: before its stores, or between them in either
// order, at calls that grow the block, move its start and move it to the front of the region.
// Whole lines remain, the newest whole or cut, and none of the older ones lost.
TEST(CrashDetail, a_crash_inside_a_publication_leaves_whole_lines_and_a_newest_one_cut_or_whole) {
    const int points[] = {kStandInCrashBeforeStores, kStandInCrashAfterDataStore,
                          kStandInCrashAfterSizeStore};
    int cutSeen = 0;
    for (int point : points) {
        for (long call : {1L, 2L, 57L, 120L, 170L, 203L, 222L, 380L, 419L, 777L}) {
            const CrashReport report = CrashAndDump([point, call] {
                property_set(kSwitchProperty, "on");
                ril_dovix_stand_in_crash_plan = {point, call};
                HalDebug& hal = HalDebug::getInstance();
                for (int i = 0;; ++i) hal.debug(Message(i).c_str(), HALDEBUG_BUF_PRIORITY);
            });
            SKIP_IF_UNTRACEABLE(report);
            ASSERT_EQ("", report.failure);
            ASSERT_EQ(2u, report.details.size());
            SCOPED_TRACE("point " + std::to_string(point) + ", call " + std::to_string(call));
            bool cut = false;
            const int last = ExpectWholeLines(report.details[1].data, &cut);
            // Some lines take two calls: the call that crashed is at most the line's number + 1.
            // Before the first publication the block is empty.
            EXPECT_GE(last, call == 1 ? -1 : 0);
            EXPECT_LE(last, call - 1);
            cutSeen += cut;
            bool generalCut = false;
            EXPECT_EQ(-1, ExpectWholeLines(report.details[0].data, &generalCut));
        }
    }
    EXPECT_GT(cutSeen, 0) << "no case stopped with the newest line cut";
}

// The parent stops a recording child with SIGSEGV at instants it does not choose: each time the
// details hold whole lines, the newest whole or cut.
TEST(CrashDetail, a_stop_at_any_instant_leaves_whole_lines) {
    std::mt19937 random(25);
    for (int run = 0; run < 12; ++run) {
        const CrashReport report = CrashAndDump(
                [] {
                    property_set(kSwitchProperty, "on");
                    HalDebug& hal = HalDebug::getInstance();
                    int lines[2] = {0, 0};
                    for (int i = 0;; ++i) {
                        if (i == 1000) ReadyToBeStopped();
                        const auto buffer =
                                i % 3 == 0 ? HALDEBUG_BUF_PRIORITY : HALDEBUG_BUF_GENERAL;
                        hal.debug(Message(lines[buffer]++).c_str(), buffer);
                    }
                },
                static_cast<long>(20000 + random() % 30000));
        SKIP_IF_UNTRACEABLE(report);
        ASSERT_EQ("", report.failure);
        ASSERT_EQ(2u, report.details.size());
        for (const CrashedDetail& detail : report.details) {
            bool cut = false;
            EXPECT_GE(ExpectWholeLines(detail.data, &cut), 0) << detail.name;
        }
    }
}

// Who may read the details: the switch decides, else ro.debuggable; a value that is neither "on"
// nor "off" is reported and counts as unset.
TEST(CrashDetail, registered_only_where_the_device_allows_it) {
    const struct {
        const char* debuggable;
        const char* value;
        bool registered;
        bool reported;
    } cases[] = {
            {"", "", false, false},       {"0", "", false, false},    {"1", "", true, false},
            {"0", "on", true, false},     {"", "on", true, false},    {"1", "off", false, false},
            {"1", "On", true, true},      {"0", "on ", false, true},  {"", "1", false, true},
            {"1", "disable", true, true}, {"true", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ro.debuggable '") + c.debuggable + "', switch '" + c.value + "'");
        RunInChild([&c] {
            property_set(kDebuggableProperty, c.debuggable);
            property_set(kSwitchProperty, c.value);
            LogCapture log;
            HalDebug& hal = HalDebug::getInstance();
            EXPECT_EQ(c.registered ? 2 : 0, InUse());
            const std::vector<std::string> reports =
                    c.reported ? std::vector<std::string>{std::string("crash detail switch is "
                                                                      "neither on nor off, read "
                                                                      "value ") +
                                                          c.value}
                               : std::vector<std::string>{};
            EXPECT_EQ(reports, log.Texts());
            log.ExpectAllRadioErrors();
            // Read once: a later change is not seen.
            property_set(kSwitchProperty, c.registered ? "off" : "on");
            hal.debug("after", HALDEBUG_BUF_GENERAL);
            EXPECT_EQ(c.registered ? 2 : 0, InUse());
        });
    }
}

TEST(CrashDetail, with_recording_off_nothing_is_registered) {
    RunInChild([] {
        property_set(kEnableProperty, "disable");
        property_set(kSwitchProperty, "on");
        HalDebug::getInstance().debug("dropped", HALDEBUG_BUF_GENERAL);
        EXPECT_EQ(0, InUse());
    });
}

// A buffer too small for a window of a line and its zero has none; the other keeps its own, of
// the buffer's limit.
TEST(CrashDetail, the_window_is_the_buffers_limit_where_that_is_smaller) {
    RunInChild([] {
        property_set(kSwitchProperty, "on");
        haldebug_buf_size_array[HALDEBUG_BUF_GENERAL] = 1;
        haldebug_buf_size_array[HALDEBUG_BUF_PRIORITY] = 200;
        HalDebug& hal = HalDebug::getInstance();
        ASSERT_EQ(1, InUse());
        for (int i = 0; i < 50; ++i) hal.debug(Message(i).c_str(), HALDEBUG_BUF_PRIORITY);
        const StandInCrashDetail& slot = ril_dovix_stand_in_details[0];
        EXPECT_EQ(std::string(kPriorityName),
                  std::string(static_cast<const char*>(slot.name), slot.name_size));
        const std::string data(static_cast<const char*>(slot.data), slot.data_size);
        EXPECT_LE(data.size(), 200u);
        EXPECT_EQ(NewestLines(SectionBody(DumpText(hal), "Priority Buffer"), 200) + '\0', data);
    });
}

// A fork's child keeps the details as its own: its lines go into its copy of the windows, the
// parent's stay as they were.
TEST(CrashDetail, a_forks_child_keeps_the_details_as_its_own) {
    RunInChild([] {
        property_set(kSwitchProperty, "on");
        HalDebug& hal = HalDebug::getInstance();
        hal.debug("before the fork", HALDEBUG_BUF_GENERAL);
        auto newest = [] {
            const StandInCrashDetail& slot = ril_dovix_stand_in_details[0];
            return std::string(static_cast<const char*>(slot.data), slot.data_size);
        };
        const std::string parent = newest();
        const ChildEnd end = ForkAndWait([&] {
            HalDebug::getInstance().debug("in the child", HALDEBUG_BUF_GENERAL);
            const std::string child = newest();
            const bool kept =
                    InUse() == 2 &&
                    child.compare(0, parent.size() - 1, parent, 0, parent.size() - 1) == 0 &&
                    child.find(" in the child\n") != std::string::npos;
            return kept ? 0 : 1;
        });
        EXPECT_TRUE(end.Clean()) << end.Describe();
        EXPECT_EQ(parent, newest());
    });
}

// At exit the details are unregistered before the buffers end: a handler that runs after the
// library's end finds none.
TEST(CrashDetail, at_exit_the_details_are_unregistered) {
    const ChildEnd end = ForkAndWait([] {
        // Registered before the instance is built, so it runs after the instance's end.
        atexit([] { _exit(InUse() == 0 ? 0 : 2); });
        property_set(kSwitchProperty, "on");
        HalDebug::getInstance().debug("a line", HALDEBUG_BUF_GENERAL);
        if (InUse() != 2) return 3;
        exit(1);
    });
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

// Threads that record for good into both buffers, for the edges of a process's life.
class Recorders {
  public:
    explicit Recorders(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i] {
                const auto buffer = i % 2 == 0 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY;
                for (int n = 0; !stop_.load(std::memory_order_relaxed); ++n) {
                    HalDebug::getInstance().debug(Message(n).c_str(), buffer);
                    lines_[buffer].fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
    }
    ~Recorders() {
        stop_.store(true);
        for (std::thread& thread : threads_) thread.join();
    }

    // Waits until each buffer has count lines of the threads (they may start late under an
    // emulator or a loaded machine).
    void WaitForLines(int count) const {
        for (const std::atomic<int>& lines : lines_) {
            while (lines.load(std::memory_order_relaxed) < count) usleep(1000);
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> lines_[2] = {{0}, {0}};
    std::vector<std::thread> threads_;
};

// exit() while threads record with the details on: the end unregisters them under the buffers'
// mutexes while appends go on, and the process ends cleanly in bounded time.
TEST(CrashDetail, exit_while_threads_record_ends_cleanly) {
    for (int run = 0; run < 5; ++run) {
        const ChildEnd end = ForkAndWait([] {
            property_set(kSwitchProperty, "on");
            HalDebug::getInstance();
            new Recorders(4);  // Never stopped: the threads record until the process is gone.
            usleep(20000);
            exit(0);
            return 1;
        });
        EXPECT_TRUE(end.Clean()) << end.Describe();
    }
}

// A fork while threads record: the child finds both details whole, and its own lines go into
// them.
TEST(CrashDetail, a_fork_while_threads_record_leaves_the_child_whole_details) {
#ifdef RIL_DOVIX_TEST_UNDER_VALGRIND
    GTEST_SKIP()
            << "valgrind counts as lost in a fork's child what the parent's other threads held";
#endif
    RunInChild([] {
        property_set(kSwitchProperty, "on");
        HalDebug::getInstance();
        // One thread a buffer, so that each buffer's lines are numbered one after another.
        const Recorders recorders(2);
        recorders.WaitForLines(200);
        for (int i = 0; i < 10; ++i) {
            usleep(2000);
            const ChildEnd end = ForkAndWait([] {
                if (InUse() != 2) return 2;
                HalDebug::getInstance().debug(Message(999999).c_str(), HALDEBUG_BUF_PRIORITY);
                const StandInCrashDetail& slot = ril_dovix_stand_in_details[1];
                const std::string data(static_cast<const char*>(slot.data), slot.data_size);
                // The child's line last, after whole lines of the thread it forked from.
                const std::string mine = std::string(Message(999999).c_str()) + "\n";
                if (data.size() < mine.size() + 1 ||
                    data.compare(data.size() - 1 - mine.size(), mine.size(), mine) != 0) {
                    return 3;
                }
                const size_t newest = data.rfind('\n', data.size() - 3) + 1;
                bool cut = false;
                const int last = ExpectWholeLines(data.substr(0, newest) + '\0', &cut);
                return last >= 0 && !cut && !::testing::Test::HasFailure() ? 0 : 1;
            });
            EXPECT_TRUE(end.Clean()) << end.Describe();
        }
    });
}

}  // namespace
