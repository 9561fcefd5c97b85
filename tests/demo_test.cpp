/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The demo program, run as a user would: its arguments, what it writes where, and its exit
// status. Each case spawns the built program with its own standard input, output and error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/descriptors.h"
#include "support/dump_text.h"
#include "support/param_name.h"
#include "support/property_keys.h"

// Spawns the demo program once or twice per case and judges it by exit status, standard output and
// standard error. RunDemo does the spawning and returns the three as a DemoRun; the cases then
// compare plain text, or hand a dump to ParseDump and look at the lines of each buffer. Properties
// reach the demo through its --set option, so a case changes nothing in the test process that a
// later case could see. TemporaryPath serves the case that dumps to a named file.
extern char** environ;

namespace {

using ril_dovix_test::operator<<;
using namespace ril_dovix_test;

// Where the child's standard output leads: kMemoryFile and kPipe are read back into DemoRun::out,
// while kDevFull refuses every write with ENOSPC and leaves out empty.
enum class Output { kMemoryFile, kPipe, kDevFull };

struct DemoRun {
    int status = -1;  // Exit status, or -1 when the program did not exit normally.
    std::string out;
    std::string err;
};

// Runs the demo with args, input on its standard input and its standard output as chosen.
DemoRun RunDemo(const std::vector<std::string>& args, const std::string& input,
                Output output = Output::kMemoryFile) {
    // Checks in here are EXPECT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed setup step is therefore recorded and the run goes on.
    DemoRun run;
    const int in = MakeMemoryFile();
    const int err = MakeMemoryFile();
    EXPECT_EQ(static_cast<ssize_t>(input.size()), write(in, input.data(), input.size()));
    // The child's descriptor shares this file offset. Without the rewind it would start behind the
    // input and read end of file at once.
    lseek(in, 0, SEEK_SET);
    int out = -1;
    int pipeRead = -1;
    if (output == Output::kMemoryFile) {
        out = MakeMemoryFile();
    } else if (output == Output::kPipe) {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        pipeRead = fds[0];
        out = fds[1];
    } else {
        out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the three standard descriptors stay
    // open in the demo even where the original was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(RIL_DOVIX_DEMO_PATH)};
    // The pointers borrow from args, which must stay unchanged until posix_spawn returns. A
    // push_back of the closing null pointer follows, because argv has no separate count here.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawn(&pid, RIL_DOVIX_DEMO_PATH, &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        const ChildEnd end = WaitForChild(pid);
        // A child that hung or was ended by a signal leaves status at -1, which no case expects,
        // so it cannot pass for a normal exit.
        if (!end.hung && WIFEXITED(end.status)) run.status = WEXITSTATUS(end.status);
    }

    if (output == Output::kMemoryFile) run.out = ReadAll(out);
    // Closed before the pipe is drained: as long as this process held a write end, the read end
    // would never report end of file.
    close(out);
    if (pipeRead >= 0) {
        // The pipe is read after the wait for the child, so a dump sent through it has to fit the
        // pipe's capacity; a larger one would block the child in write().
        run.out = DrainPipe(pipeRead);
        close(pipeRead);
    }
    run.err = ReadAll(err);
    close(in);
    close(err);
    return run;
}

bool OneLine(const std::string& text) {
    // The first newline must also be the last character: "a\n" gives 1 == 1, "a\nb\n" gives 1
    // against 3. The empty check is needed because size() - 1 wraps to npos for an empty string,
    // which equals what find() returns there.
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// --- Bad arguments: exit status 2, one line on standard error, nothing dumped ---------------

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};

class DemoBadArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(DemoBadArguments, exit_2_with_one_line_of_error) {
    // Input is supplied although none should be used, so that an empty standard output shows that
    // the arguments stopped the run before a dump.
    const DemoRun run = RunDemo(GetParam().args, "not recorded\n");
    EXPECT_EQ(2, run.status);
    EXPECT_TRUE(OneLine(run.err)) << run.err;
    EXPECT_EQ(0u, run.err.find("ril_dovix_demo: ")) << run.err;
    EXPECT_EQ("", run.out);
}

INSTANTIATE_TEST_SUITE_P(
        Arguments, DemoBadArguments,
        ::testing::Values(
                BadArguments{"unknown_option", {"--bogus"}}, BadArguments{"positional", {"extra"}},
                BadArguments{"set_without_value", {"--set"}},
                BadArguments{"set_without_equals", {"--set", kEnableProperty}},
                BadArguments{"set_without_key", {"--set", "=1"}},
                BadArguments{"set_value_too_long",
                             {"--set", std::string(kEnableProperty) + "=" + std::string(92, 'v')}},
                BadArguments{"threads_zero", {"--threads", "0"}},
                BadArguments{"threads_too_many", {"--threads", "65"}},
                BadArguments{"threads_not_a_number", {"--threads", "4x"}},
                BadArguments{"count_zero", {"--threads", "2", "--count", "0"}},
                BadArguments{"count_without_threads", {"--count", "5"}},
                BadArguments{"out_without_path", {"--out"}}),
        ByName());

TEST(Demo, help_prints_the_usage_and_exits_0) {
    const DemoRun run = RunDemo({"--help"}, "");
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(0u, run.out.find("usage: ril_dovix_demo")) << run.out;
    for (const char* option : {"--set", "--priority", "--threads", "--count", "--out"}) {
        EXPECT_NE(std::string::npos, run.out.find(option)) << option;
    }
    EXPECT_EQ("", run.err);
}

// --- Recording and dumping ------------------------------------------------------------------

TEST(Demo, records_each_input_line_and_a_leading_bang_picks_the_priority_buffer) {
    // The bang is stripped from the recorded message, and the last line gains the newline it
    // lacks.
    const DemoRun run = RunDemo({}, "first\n!urgent\nsecond\nno final newline");
    EXPECT_EQ(0, run.status) << run.err;
    const ParsedDump dump = ParseDump(run.out);
    ASSERT_TRUE(dump.HasDefaultSections()) << dump.error << "\n" << run.out;
    EXPECT_EQ((std::vector<std::string>{"first\n", "second\n", "no final newline\n"}),
              Messages(dump.Lines(kGeneral)));
    EXPECT_EQ((std::vector<std::string>{"urgent\n"}), Messages(dump.Lines(kPriority)));
    EXPECT_EQ("", run.err);
}

TEST(Demo, priority_flag_records_into_the_priority_buffer) {
    const DemoRun run = RunDemo({"--priority"}, "one\ntwo\n");
    EXPECT_EQ(0, run.status) << run.err;
    const ParsedDump dump = ParseDump(run.out);
    ASSERT_TRUE(dump.HasDefaultSections()) << dump.error << "\n" << run.out;
    EXPECT_TRUE(dump.Lines(kGeneral).empty());
    EXPECT_EQ((std::vector<std::string>{"one\n", "two\n"}), Messages(dump.Lines(kPriority)));
}

TEST(Demo, set_applies_properties_before_the_library_starts) {
    std::string input;
    // Two-digit numbers make all 50 messages 8 bytes long. They overflow 1024 bytes only because a
    // stored line is longer than its message: 50 lines would fit at 20 bytes each.
    for (int i = 10; i < 60; ++i) input += "line " + std::to_string(i) + "\n";
    input += std::string(2000, 'x') + "\n";
    const DemoRun run = RunDemo({"--set", std::string(kSizeProperty) + "=1"}, input);
    EXPECT_EQ(0, run.status) << run.err;
    const ParsedDump dump = ParseDump(run.out);
    ASSERT_TRUE(dump.HasDefaultSections()) << dump.error << "\n" << run.out;
    // 1 KiB holds only the newest of the short lines; the long one is refused with a report.
    ASSERT_FALSE(dump.Lines(kGeneral).empty());
    EXPECT_GT(50u, dump.Lines(kGeneral).size());
    EXPECT_EQ("line 59\n", Messages(dump.Lines(kGeneral)).back());
    EXPECT_NE(std::string::npos, run.err.find("E/RIL: Oversized message of ")) << run.err;
}

TEST(Demo, disabled_recording_dumps_nothing) {
    const DemoRun run = RunDemo({"--set", std::string(kEnableProperty) + "=disable"}, "dropped\n");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.out);
    EXPECT_EQ("E/RIL: HalDebug disabled.\n", run.err);
}

TEST(Demo, threads_record_a_synthetic_load) {
    const DemoRun run = RunDemo({"--threads", "3", "--count", "40"}, "not read\n");
    EXPECT_EQ(0, run.status) << run.err;
    const ParsedDump dump = ParseDump(run.out);
    ASSERT_TRUE(dump.HasDefaultSections()) << dump.error << "\n" << run.out;
    // 3 threads times 40 messages, with none evicted at the default buffer size.
    EXPECT_EQ(120u, dump.Lines(kGeneral).size());
    for (const std::string& message : Messages(dump.Lines(kGeneral))) {
        EXPECT_EQ(0u, message.find("load thread ")) << message;
    }
}

// --- Where the dump goes --------------------------------------------------------------------

class TemporaryPath {
  public:
    TemporaryPath() {
        // A writable array, since mkstemp replaces the X's in place. The file exists, empty, once
        // the constructor is done.
        char name[] = "/tmp/ril_dovix_demo_test_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_NE(-1, fd);
        close(fd);
        path_ = name;
    }
    // The result is ignored, so a case may unlink the file itself first.
    ~TemporaryPath() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(Demo, out_truncates_the_file_and_creates_it_with_mode_0644) {
    TemporaryPath file;
    {
        const int fd = open(file.path().c_str(), O_WRONLY);
        // Longer than the new dump, so without truncation old bytes would remain behind it and
        // spoil the parse.
        const std::string old(5000, 'o');
        ASSERT_EQ(static_cast<ssize_t>(old.size()), write(fd, old.data(), old.size()));
        close(fd);
    }
    DemoRun run = RunDemo({"--out", file.path()}, "to the file\n");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.out);
    {
        const int fd = open(file.path().c_str(), O_RDONLY);
        const ParsedDump dump = ParseDump(ReadAll(fd));
        close(fd);
        ASSERT_TRUE(dump.HasDefaultSections()) << dump.error;
        EXPECT_EQ((std::vector<std::string>{"to the file\n"}), Messages(dump.Lines(kGeneral)));
    }

    // The mode given to open() counts only when the file is created, so the existing one has to go
    // first.
    ASSERT_EQ(0, unlink(file.path().c_str()));
    // The child inherits the mask. Under a common mask of 022, a file requested with 0666 would
    // also end up as 0644 and the check could not tell them apart.
    const mode_t oldMask = umask(0);
    run = RunDemo({"--out", file.path()}, "");
    umask(oldMask);
    EXPECT_EQ(0, run.status) << run.err;
    struct stat st = {};
    ASSERT_EQ(0, stat(file.path().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // Empty input leaves only the banners of the two empty buffers, whose length is fixed.
    EXPECT_EQ(226, st.st_size);
}

TEST(Demo, out_that_cannot_be_opened_exits_1_with_one_line) {
    const DemoRun run = RunDemo({"--out", "/nonexistent-dir/dump.txt"}, "line\n");
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(OneLine(run.err)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("/nonexistent-dir/dump.txt")) << run.err;
}

// A pipe cannot be flushed; that alone is no failure.
TEST(Demo, dump_into_a_pipe_succeeds) {
    const DemoRun run = RunDemo({}, "through a pipe\n", Output::kPipe);
    EXPECT_EQ(0, run.status) << run.err;
    const ParsedDump dump = ParseDump(run.out);
    ASSERT_TRUE(dump.HasDefaultSections()) << dump.error << "\n" << run.out;
    EXPECT_EQ((std::vector<std::string>{"through a pipe\n"}), Messages(dump.Lines(kGeneral)));
    EXPECT_EQ("", run.err);
}

// Writes that fail are reported by the library and fail the run.
TEST(Demo, dump_that_cannot_be_written_exits_1) {
    const DemoRun run = RunDemo({}, "lost\n", Output::kDevFull);
    EXPECT_EQ(1, run.status);
    // Descriptor 1 is the demo's standard output. The text is searched for, not compared whole,
    // because each failed item brings a report of its own.
    EXPECT_NE(std::string::npos, run.err.find("E/RIL: Failed to dump fd: 1\n")) << run.err;
}

}  // namespace
