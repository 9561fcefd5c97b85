/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Dumps through write() and fsync() of this program's own, which take the library's calls for
// one chosen descriptor and script what each call does: a short write, EINTR, a write that takes
// nothing, a failure, or the pipe's reader going away before the call. Every other call goes to
// the system.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "support/child_process.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/sample_dump.h"
#include "support/write_interposer.h"

namespace {

enum class Act { kPass, kShort, kInterrupt, kTakeNothing, kFail, kCloseReader };

struct Step {
    Act act;
    size_t bytes = 0;  // kShort: the most bytes this call writes.
    int error = 0;     // kFail: the errno.
};

// kCloseReader drains this read end into gDrained, then closes it.
int gReader = -1;
std::string gDrained;

void drainAndCloseReader() {
    fcntl(gReader, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    ssize_t n;
    while ((n = read(gReader, chunk, sizeof(chunk))) > 0) gDrained.append(chunk, size_t(n));
    close(gReader);
    gReader = -1;
}

// Carries out one step of a script on a write() call.
ssize_t perform(const Step& step, int fd, const void* data, size_t size) {
    switch (step.act) {
        case Act::kPass:
            break;
        case Act::kShort:
            size = std::min(size, step.bytes);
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
            drainAndCloseReader();
            break;
    }
    return ril_dovix_test::RealWrite(fd, data, size);
}

}  // namespace

namespace {

using ril_dovix_test::LogCapture;
using ril_dovix_test::MemFile;
using ril_dovix_test::recordSampleDump;
using ril_dovix_test::RunInChild;

// Scripts the writes to fd: steps gives the step for each call, counted from 0.
void script(int fd, std::function<Step(size_t)> steps) {
    ril_dovix_test::SetWriteHook(
            fd, [steps = std::move(steps)](size_t call, int target, const void* data, size_t size) {
                return perform(steps(call), target, data, size);
            });
}

void endScript() {
    ril_dovix_test::ClearWriteHook();
    ril_dovix_test::SetFsyncError(-1, 0);
}

struct Case {
    const char* name;
    std::function<Step(size_t)> steps;
    std::map<size_t, size_t> kept;  // Items that arrive cut: item -> bytes that arrive.
    size_t reports;
};

TEST(DumpInjectedFaults, each_item_arrives_whole_or_as_far_as_the_fault_lets_it) {
    const Step pass{Act::kPass};
    const Step interrupt{Act::kInterrupt};
    const Step nothing{Act::kTakeNothing};
    const auto shortBy = [](size_t bytes) { return Step{Act::kShort, bytes}; };
    const auto failWith = [](int error) { return Step{Act::kFail, 0, error}; };
    const std::vector<Case> cases = {
            {"every write takes at most 7 bytes", [=](size_t) { return shortBy(7); }, {}, 0},
            {"every other write is interrupted",
             [=](size_t call) { return call % 2 == 0 ? interrupt : pass; },
             {},
             0},
            {"interrupted and short writes mixed",
             [=](size_t call) {
                 return call % 3 == 0 ? interrupt : call % 3 == 1 ? shortBy(5) : pass;
             },
             {},
             0},
            {"a line's write takes nothing",
             [=](size_t call) { return call == 2 ? nothing : pass; },
             {{2, 0}},
             0},
            {"a short write, then one that takes nothing",
             [=](size_t call) { return call == 2   ? shortBy(10)
                                       : call == 3 ? nothing
                                                   : pass; },
             {{2, 10}},
             0},
            {"a short write, then EAGAIN",
             [=](size_t call) {
                 return call == 2 ? shortBy(10) : call == 3 ? failWith(EAGAIN) : pass;
             },
             {{2, 10}},
             1},
            {"the first banner fails",
             [=](size_t call) { return call == 0 ? failWith(ENOSPC) : pass; },
             {{0, 0}},
             1},
            {"EINTR, then EIO on the same line",
             [=](size_t call) { return call == 2   ? interrupt
                                       : call == 3 ? failWith(EIO)
                                                   : pass; },
             {{2, 0}},
             1},
            {"the last banner fails",
             [=](size_t call) { return call == 8 ? failWith(EIO) : pass; },
             {{8, 0}},
             1},
            {"every write fails",
             [=](size_t) { return failWith(EBADF); },
             {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}},
             9},
    };
    RunInChild([&] {
        const std::vector<std::string> items = ril_dovix_test::splitLines(recordSampleDump());
        ASSERT_EQ(9u, items.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string expected;
            for (size_t i = 0; i < items.size(); ++i) {
                const auto cut = c.kept.find(i);
                expected += cut == c.kept.end() ? items[i] : items[i].substr(0, cut->second);
            }
            MemFile file;
            LogCapture log;
            script(file.fd(), c.steps);
            const int result = HalDebug::getInstance().dump(file.fd());
            endScript();
            EXPECT_EQ(0, result);
            EXPECT_EQ(expected, file.read());
            EXPECT_EQ(std::vector<std::string>(c.reports,
                                               "Failed to dump fd: " + std::to_string(file.fd())),
                      log.texts());
        }
    });
}

// The reader of a pipe goes away just before the write of item k: the items before it arrived,
// and it and every item after fail with EPIPE, one report each.
TEST(DumpInjectedFaults, pipe_reader_closing_midway_fails_the_rest_with_one_report_each) {
    RunInChild([] {
        const std::vector<std::string> items = ril_dovix_test::splitLines(recordSampleDump());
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
            script(fds[1], [k](size_t call) {
                return call == k ? Step{Act::kCloseReader} : Step{Act::kPass};
            });
            HalDebug::getInstance().dump(fds[1]);
            endScript();
            EXPECT_EQ(-1, gReader);
            EXPECT_EQ(expected, gDrained);
            EXPECT_EQ(std::vector<std::string>(items.size() - k,
                                               "Failed to dump fd: " + std::to_string(fds[1])),
                      log.texts());
            close(fds[1]);
        }
    });
}

TEST(DumpInjectedFaults, dump_returns_the_flush_result_and_never_reports_it) {
    RunInChild([] {
        const std::string truth = recordSampleDump();
        for (int error : {0, EIO, EINTR, EROFS}) {
            SCOPED_TRACE("fsync errno " + std::to_string(error));
            MemFile file;
            LogCapture log;
            script(file.fd(), [](size_t) { return Step{Act::kPass}; });
            ril_dovix_test::SetFsyncError(file.fd(), error);
            const int result = HalDebug::getInstance().dump(file.fd());
            endScript();
            EXPECT_EQ(error == 0 ? 0 : -1, result);
            EXPECT_EQ(truth, file.read());
            EXPECT_TRUE(log.texts().empty());
        }
    });
}

}  // namespace
