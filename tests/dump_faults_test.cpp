/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Dumps into descriptors that fail for real: a non-blocking pipe that is full or fills up
// midway (EAGAIN), a pipe without a reader (EPIPE, with SIGPIPE ignored, blocked or left at its
// default), and failing descriptors dumped to while other threads record. Each failed write is
// one "Failed to dump fd: %d" report; everything that could be written arrives whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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
#include "support/descriptors.h"
#include "support/dump_text.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/property_keys.h"
#include "support/sample_dump.h"

namespace {

using ril_dovix_test::operator<<;
using namespace ril_dovix_test;

// Number of "Failed to dump fd: <fd>" reports captured.
size_t FailedDumpReports(const LogCapture& log, int fd) {
    const std::vector<std::string> texts = log.Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), FailedDumpReport(fd)));
}

struct Pipe {
    int read = -1;
    int write = -1;
    explicit Pipe(int flags = 0) {
        int fds[2];
        if (pipe2(fds, flags | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        if (write >= 0) close(write);
    }
    void CloseRead() {
        if (read >= 0) close(read);
        read = -1;
    }
};

// Writes filler into a non-blocking pipe until it takes no more; returns the bytes written.
size_t FillPipe(int fd, size_t most) {
    size_t filled = 0;
    const std::string chunk(4096, 'f');
    while (filled < most) {
        const ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), most - filled));
        if (n <= 0) break;
        filled += size_t(n);
    }
    // Single bytes top up a last page that a whole chunk no longer fits.
    while (filled < most && write(fd, "f", 1) == 1) ++filled;
    return filled;
}

TEST(DumpFaults, full_nonblocking_pipe_fails_every_item_and_keeps_its_flags) {
    RunInChild([] {
        const std::vector<std::string> items = SplitLines(RecordSampleDump());
        ASSERT_EQ(9u, items.size());  // Four banners and five lines.
        Pipe pipe(O_NONBLOCK);
        const size_t filled = FillPipe(pipe.write, SIZE_MAX);
        ASSERT_GT(filled, 0u);

        LogCapture log;
        EXPECT_EQ(-1, HalDebug::getInstance().dump(pipe.write));  // A pipe cannot be flushed.
        EXPECT_EQ(items.size(), FailedDumpReports(log, pipe.write));
        EXPECT_EQ(items.size(), log.Texts().size());
        log.ExpectAllRadioErrors();
        EXPECT_EQ(O_NONBLOCK, fcntl(pipe.write, F_GETFL) & O_NONBLOCK);

        fcntl(pipe.read, F_SETFL, O_NONBLOCK);
        EXPECT_EQ(std::string(filled, 'f'), DrainPipe(pipe.read));
    });
}

// A one-page pipe, partly filled: each item goes in whole if it fits what is left of the page,
// and fails with EAGAIN otherwise (writes of up to a page are atomic). A later, shorter item can
// still fit after a longer one failed.
TEST(DumpFaults, pipe_that_fills_midway_takes_what_fits_and_reports_the_rest) {
    RunInChild([] {
        const std::string truth = RecordSampleDump();
        const std::vector<std::string> items = SplitLines(truth);
        const size_t page = 4096;
        const size_t general = items[0].size() + items[1].size() + items[2].size() +
                               items[3].size() + items[4].size();
        for (size_t room : {size_t(0), size_t(1), items[0].size(), items[0].size() + 1, general,
                            general + items[5].size() - 1, truth.size() - 1, truth.size()}) {
            SCOPED_TRACE("room " + std::to_string(room));
            Pipe pipe(O_NONBLOCK);
            if (fcntl(pipe.write, F_SETPIPE_SZ, int(page)) != int(page)) {
                GTEST_SKIP() << "cannot make a one-page pipe";
            }
            ASSERT_EQ(page - room, FillPipe(pipe.write, page - room));

            std::string expected(page - room, 'f');
            size_t expectedFailures = 0;
            size_t left = room;
            for (const std::string& item : items) {
                if (item.size() <= left) {
                    expected += item;
                    left -= item.size();
                } else {
                    ++expectedFailures;
                }
            }

            LogCapture log;
            HalDebug::getInstance().dump(pipe.write);
            EXPECT_EQ(expectedFailures, FailedDumpReports(log, pipe.write));
            EXPECT_EQ(expectedFailures, log.Texts().size());
            EXPECT_EQ(expected, DrainPipe(pipe.read));
        }
    });
}

// A caller that ignores or blocks SIGPIPE gets EPIPE for every item, one report each, and finds
// the signal as it arranged: still ignored, or pending once.
struct SigpipeCase {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> expectAfter;
};

sigset_t PipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

const SigpipeCase kSigpipe[] = {
        {"ignored", [] { ASSERT_NE(SIG_ERR, signal(SIGPIPE, SIG_IGN)); },
         [] {
             // The library leaves the disposition as the caller set it.
             struct sigaction action = {};
             ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &action));
             EXPECT_EQ(SIG_IGN, action.sa_handler);
         }},
        {"blocked",
         [] {
             const sigset_t pipeSignal = PipeSignal();
             ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr));
         },
         [] {
             sigset_t pending;
             ASSERT_EQ(0, sigpending(&pending));
             EXPECT_EQ(1, sigismember(&pending, SIGPIPE));
             const sigset_t pipeSignal = PipeSignal();
             const struct timespec now = {0, 0};
             EXPECT_EQ(SIGPIPE, sigtimedwait(&pipeSignal, nullptr, &now));
         }},
};

class PipeWithoutReader : public ::testing::TestWithParam<SigpipeCase> {};

TEST_P(PipeWithoutReader, reports_every_item_with_sigpipe) {
    const SigpipeCase& c = GetParam();
    RunInChild([&c] {
        const std::vector<std::string> items = SplitLines(RecordSampleDump());
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        Pipe pipe;
        pipe.CloseRead();

        LogCapture log;
        EXPECT_EQ(-1, HalDebug::getInstance().dump(pipe.write));
        EXPECT_EQ(items.size(), FailedDumpReports(log, pipe.write));
        EXPECT_EQ(items.size(), log.Texts().size());
        c.expectAfter();
    });
}

INSTANTIATE_TEST_SUITE_P(Sigpipe, PipeWithoutReader, ::testing::ValuesIn(kSigpipe), ByName());

// Callers must ignore or block SIGPIPE themselves: with the default disposition, the first write
// into a pipe without a reader ends the process, and the library does nothing to prevent it.
TEST(DumpFaults, pipe_without_reader_ends_the_process_with_sigpipe_at_default) {
    const ChildEnd end = ForkAndWait([] {
        signal(SIGPIPE, SIG_DFL);
        RecordSampleDump();
        struct sigaction action = {};
        if (sigaction(SIGPIPE, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) return 3;
        Pipe pipe;
        pipe.CloseRead();
        HalDebug::getInstance().dump(pipe.write);
        return 0;
    });
    ASSERT_TRUE(!end.hung && WIFSIGNALED(end.status)) << end.Describe();
    EXPECT_EQ(SIGPIPE, WTERMSIG(end.status));
}

// Failing descriptors dumped to by several threads while others record: with both buffers full of
// lines of one length, every section holds the same count of lines, so the reports per dump are
// exact, and a dump into a memfd at the same time still reads whole.
TEST(DumpFaults, failing_dumps_under_load_report_exactly_each_item) {
    RunInChild([] {
        constexpr size_t kLineBytes = 100;
        constexpr unsigned kDumpsPerFd = 25;
        constexpr unsigned kWriters = 4;
        ASSERT_EQ(0, property_set(kSizeProperty, "4"));
        const size_t perBuffer = 4096 / kLineBytes;
        const size_t itemsPerDump = 4 + 2 * perBuffer;
        HalDebug& hal = HalDebug::getInstance();
        for (size_t i = 0; i <= perBuffer; ++i) {
            for (auto b : {HALDEBUG_BUF_GENERAL, HALDEBUG_BUF_PRIORITY}) {
                hal.debug(FixedLengthMessage(gettid(), kLineBytes, "fill").c_str(), b);
            }
        }

        const int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(devFull, 0);
        Pipe full(O_NONBLOCK);
        FillPipe(full.write, SIZE_MAX);
        const int notOpen = 999999;
        ASSERT_EQ(-1, fcntl(notOpen, F_GETFD));
        const int failing[] = {devFull, full.write, notOpen};

        LogCapture log;
        std::atomic<bool> stop{false};
        std::atomic<unsigned long> recorded{0};
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                const std::string message = FixedLengthMessage(gettid(), kLineBytes, "load");
                for (unsigned long n = 0; !stop.load(); ++n) {
                    hal.debug(message.c_str(),
                              (n + w) % 2 ? HALDEBUG_BUF_GENERAL : HALDEBUG_BUF_PRIORITY);
                    recorded.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        std::vector<std::thread> dumpers;
        for (int fd : failing) {
            dumpers.emplace_back([&hal, fd] {
                for (unsigned i = 0; i < kDumpsPerFd; ++i) hal.dump(fd);
            });
        }
        MemoryFile file;
        unsigned checked = 0;
        for (; checked < kDumpsPerFd; ++checked) {
            file.Clear();
            ASSERT_EQ(0, hal.dump(file.fd()));
            const ParsedDump dump = ParseDump(file.Read());
            ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
            for (const DumpSection& section : dump.sections) {
                ASSERT_EQ(perBuffer, section.lines.size()) << section.name;
                for (const std::string& line : section.lines) ASSERT_EQ(kLineBytes, line.size());
            }
        }
        for (std::thread& t : dumpers) t.join();
        stop = true;
        for (std::thread& t : threads) t.join();

        EXPECT_GT(recorded.load(), 0u);
        for (int fd : failing) {
            EXPECT_EQ(kDumpsPerFd * itemsPerDump, FailedDumpReports(log, fd)) << "fd " << fd;
        }
        EXPECT_EQ(3 * kDumpsPerFd * itemsPerDump, log.Texts().size());
        close(devFull);
    });
}

}  // namespace
