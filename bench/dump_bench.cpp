/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A dump of full buffers, and beside it a bare loop that writes the same items one write each
// and then flushes, which is the least a dump can cost.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_message.h"

namespace ril_dovix_bench {
namespace {

// Where a dump goes. A regular file is emptied before each dump, outside the timed part.
class DumpTarget {
  public:
    explicit DumpTarget(bool regularFile) : regularFile_(regularFile) {
        if (regularFile_) {
            const char* dir = getenv("TMPDIR");
            path_ = std::string(dir != nullptr ? dir : "/tmp") + "/ril_dovix_bench_XXXXXX";
            fd_ = mkstemp(&path_[0]);
        } else {
            fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
    }
    ~DumpTarget() {
        if (fd_ >= 0) close(fd_);
        if (regularFile_) unlink(path_.c_str());
    }
    DumpTarget(const DumpTarget&) = delete;
    DumpTarget& operator=(const DumpTarget&) = delete;

    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

    void rewind() {
        if (!regularFile_) return;
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) perror("rewind");
    }

  private:
    bool regularFile_;
    std::string path_;
    int fd_ = -1;
};

// The items that a dump of log writes (banners and lines, each ending in its one newline), in
// order. The benchmark messages hold no newline of their own.
std::vector<std::string> dumpItems(HalDebug& log) {
    std::vector<std::string> items;
    const int fd = memfd_create("ril_dovix_dump", MFD_CLOEXEC);
    if (fd < 0) return items;
    log.dump(fd);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string text(static_cast<size_t>(size), '\0');
    if (pread(fd, &text[0], text.size(), 0) == size) {
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            items.push_back(text.substr(start, end + 1 - start));
            start = end + 1;
        }
    }
    close(fd);
    return items;
}

// Times writeAll(fd) on a target of the given kind, with both buffers of the instance full.
template <typename WriteAll>
void timeDumps(benchmark::State& state, bool regularFile, WriteAll writeAll) {
    DumpTarget target(regularFile);
    if (!target.ok()) {
        state.SkipWithError("cannot open the dump target");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        target.rewind();
        state.ResumeTiming();
        writeAll(target.fd());
    }
}

void BM_Dump(benchmark::State& state, bool regularFile) {
    HalDebug& log = HalDebug::getInstance();
    fillBuffers(log);
    timeDumps(state, regularFile, [&log](int fd) { log.dump(fd); });
}
BENCHMARK_CAPTURE(BM_Dump, DevNull, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dump, RegularFile, true)->Unit(benchmark::kMicrosecond);

void BM_BareWriteLoop(benchmark::State& state, bool regularFile) {
    HalDebug& log = HalDebug::getInstance();
    fillBuffers(log);
    const std::vector<std::string> items = dumpItems(log);
    if (items.empty()) {
        state.SkipWithError("cannot capture the dump");
        return;
    }
    timeDumps(state, regularFile, [&items](int fd) {
        for (const std::string& item : items) {
            benchmark::DoNotOptimize(write(fd, item.data(), item.size()));
        }
        benchmark::DoNotOptimize(fsync(fd));
    });
    state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK_CAPTURE(BM_BareWriteLoop, DevNull, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BareWriteLoop, RegularFile, true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ril_dovix_bench
