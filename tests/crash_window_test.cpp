/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The crash window on its own: every block it publishes, and every half-made publication (the
// new pointer with the old size, the old pointer with the new size), read at the instant of the
// publication, holds the newest whole lines and, after them, zeros or a cut part of the line
// being added. Built with crash_window.cpp itself, which the library does not export.

#include "crash_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/param_name.h"

namespace {

using ril_dovix::CrashWindow;
using ril_dovix_test::operator<<;

// What a reader of a block makes of it.
struct Reading {
    bool valid = false;
    std::string why;
};

// Follows a window through its appends and checks each publication as it is made.
class WindowChecker {
  public:
    explicit WindowChecker(size_t capacity) : window_(std::make_unique<CrashWindow>()) {
        window_->start(capacity);
        window_->attach(&WindowChecker::Publish, this);
        capacity_ = capacity;
    }

    void Append(const std::string& line) {
        lines_.push_back(line);
        ends_.push_back(ends_.back() + line.size());
        all_ += line;
        published_ = 0;
        before_ = {data_, size_};
        window_->append(line.data(), line.size());
        ASSERT_GE(published_, 1) << "append " << lines_.size() << " published nothing";
        ASSERT_EQ(window_->data(), data_);
        ASSERT_EQ(window_->size(), size_);
        ExpectNewestLinesWhole();
    }

    std::vector<std::string> failures;

  private:
    static void Publish(void* self, const void* data, size_t size) {
        static_cast<WindowChecker*>(self)->Check(static_cast<const char*>(data), size);
    }

    void Check(const char* data, size_t size) {
        ++published_;
        const char* const oldData = data_ == nullptr ? data : data_;
        const struct {
            const char* data;
            size_t size;
            const char* what;
        } states[] = {{data, size, "published"},
                      {data, size_, "new pointer, old size"},
                      {oldData, size, "old pointer, new size"}};
        for (const auto& state : states) {
            // A half that leaves the block as it was before this append shows what was whole.
            if (state.data == before_.first && state.size == before_.second) continue;
            const Reading reading = Read(state.data, state.size);
            if (!reading.valid && failures.size() < 5) {
                failures.push_back("append " + std::to_string(lines_.size()) + ", " + state.what +
                                   ": " + reading.why);
            }
        }
        data_ = data;
        size_ = size;
    }

    // Whole lines ending with the one before the newest or with the newest, then one zero or
    // more; or whole lines up to the one before the newest, then a part of the newest, read as
    // cut.
    Reading Read(const char* data, size_t size) const {
        const char* const base = reinterpret_cast<const char*>(window_.get());
        if (data < base || data + size > base + sizeof(CrashWindow)) return {false, "outside"};
        std::string text(data, size);
        size_t zeros = 0;
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
            ++zeros;
        }
        if (text.find('\0') != std::string::npos) return {false, "a zero among the lines"};
        if (text.empty()) return {size == 0 || lines_.size() <= 1, "no line"};
        const size_t newest = lines_.size() - 1;
        std::vector<size_t> ends;
        if (zeros > 0) {
            ends = {ends_[newest], ends_[newest + 1]};
        } else {
            // A part that happens to end with the line reads as cut too: nothing says it is whole.
            for (size_t end = ends_[newest] + 1; end <= ends_[newest + 1]; ++end) {
                ends.push_back(end);
            }
        }
        for (size_t end : ends) {
            if (end < text.size()) continue;
            const size_t begin = end - text.size();
            if (all_.compare(begin, text.size(), text) != 0) continue;
            for (size_t boundary : ends_) {
                if (boundary == begin) return {true, ""};
            }
        }
        return {false, "not the newest lines: '" + text.substr(0, 40) + "'..., " +
                               std::to_string(zeros) + " zeros"};
    }

    // After an append: the newest line, whole and followed by a zero, or cut to the window's
    // room, and before it as many whole lines as fit. A cut line never stays behind another.
    void ExpectNewestLinesWhole() {
        const bool cut = lines_.back().size() > capacity_ - 1;
        const size_t terminator = cut ? 0 : 1;
        size_t first = lines_.size() - 1;
        size_t bytes = std::min(lines_.back().size(), capacity_ - 1);
        while (first > 0 && lines_[first - 1].size() <= capacity_ - 1 &&
               bytes + lines_[first - 1].size() + terminator <= capacity_ &&
               lines_.size() - first < CrashWindow::kMaxLines) {
            bytes += lines_[--first].size();
        }
        const std::string expected =
                all_.substr(ends_[first], bytes) + std::string(terminator, '\0');
        ASSERT_EQ(expected, std::string(data_, size_)) << "after append " << lines_.size();
    }

    std::unique_ptr<CrashWindow> window_;
    size_t capacity_;
    std::vector<std::string> lines_;
    std::vector<size_t> ends_ = {0};  // ends_[i]: offset in all_ where line i starts.
    std::string all_;
    const char* data_ = nullptr;
    size_t size_ = 0;
    std::pair<const char*, size_t> before_;  // The block before the append under way.
    int published_ = 0;
};

// A line of length bytes: no zero byte, a newline at the end and maybe some inside.
std::string LineOf(size_t length, std::mt19937* random) {
    static const char kBytes[] = "0123456789-:. []abcXYZ\n\t'\\\xc3\xa9\xff";
    std::string line(length, 'x');
    for (char& c : line) c = kBytes[(*random)() % (sizeof(kBytes) - 1)];
    line.back() = '\n';
    return line;
}

struct WindowCase {
    const char* name;
    size_t capacity;
    size_t minLength;
    size_t maxLength;
    int lines;
};

class CrashWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CrashWindowTest, every_publication_and_every_half_of_one_leaves_whole_lines) {
    const WindowCase& c = GetParam();
    std::mt19937 random(7);
    WindowChecker checker(c.capacity);
    for (int i = 0; i < c.lines; ++i) {
        const size_t length = c.minLength + random() % (c.maxLength - c.minLength + 1);
        checker.Append(LineOf(length, &random));
        if (HasFatalFailure() || !checker.failures.empty()) break;
    }
    EXPECT_EQ(std::vector<std::string>{}, checker.failures);
}

INSTANTIATE_TEST_SUITE_P(
        Lines, CrashWindowTest,
        ::testing::Values(
                // The service's lines: about 80 bytes, many rounds through the region.
                WindowCase{"service_lines", 8192, 60, 100, 3000},
                // Short and long mixed: a short line evicts a long one (the block shrinks).
                WindowCase{"mixed_lengths", 8192, 10, 3000, 3000},
                // Lines longer than the window, kept cut, among short ones.
                WindowCase{"longer_than_the_window", 512, 10, 700, 3000},
                // The window of a small buffer, and one line of exactly its room.
                WindowCase{"small_window", 64, 10, 63, 3000},
                // More lines than the ring of lengths holds.
                WindowCase{"tiny_lines", 8192, 2, 6, 8000},
                // The smallest window: one byte of line and its zero.
                WindowCase{"two_bytes", 2, 1, 3, 200}),
        ril_dovix_test::ByName());

}  // namespace
