/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/dump_text.h"

#include <ctype.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/temp_file.h"

namespace ril_dovix_test {
namespace {

const std::string kBeginPrefix = "========== Haldebug Begin Dump ";
const std::string kEndPrefix = "========== Haldebug End Dump ";
const std::string kBannerSuffix = " ==========\n";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool bannerName(const std::string& line, const std::string& prefix, std::string* name) {
    if (line.size() < prefix.size() + kBannerSuffix.size() || !startsWith(line, prefix) ||
        line.compare(line.size() - kBannerSuffix.size(), kBannerSuffix.size(), kBannerSuffix) != 0) {
        return false;
    }
    *name = line.substr(prefix.size(), line.size() - prefix.size() - kBannerSuffix.size());
    return true;
}

}  // namespace

bool parseDump(const std::string& text, std::vector<DumpSection>* sections, std::string* error) {
    sections->clear();
    if (!text.empty() && text.back() != '\n') {
        *error = "dump does not end in a newline";
        return false;
    }
    bool inSection = false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start) + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        std::string name;
        if (!inSection) {
            if (!bannerName(line, kBeginPrefix, &name)) {
                *error = "expected a Begin banner, got: " + line;
                return false;
            }
            sections->push_back(DumpSection{name, {}, 0});
            inSection = true;
        } else if (bannerName(line, kEndPrefix, &name)) {
            if (name != sections->back().name) {
                *error = "End banner of " + name + " closes " + sections->back().name;
                return false;
            }
            inSection = false;
        } else if (startsWith(line, kBeginPrefix)) {
            *error = "Begin banner inside the section of " + sections->back().name;
            return false;
        } else {
            sections->back().lines.push_back(line);
            sections->back().lineBytes += line.size();
        }
    }
    if (inSection) {
        *error = "section of " + sections->back().name + " has no End banner";
        return false;
    }
    return true;
}

bool matchRecordedLine(const std::string& line, pid_t* tid, std::string* message) {
    // By hand rather than with std::regex, whose matcher recurses once per byte and overflows
    // the stack on lines of many KiB. The shape: "dddd-dd-dd dd:dd:dd.ddd [-?d+] [^\n]*\n".
    static const char kStamp[] = "dddd-dd-dd dd:dd:dd.ddd [";
    const size_t stampLength = sizeof(kStamp) - 1;
    if (line.size() < stampLength || line.back() != '\n') return false;
    for (size_t i = 0; i < stampLength; ++i) {
        if (kStamp[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i]))
                             : line[i] != kStamp[i]) {
            return false;
        }
    }
    size_t at = stampLength;
    const size_t idStart = at;
    if (at < line.size() && line[at] == '-') ++at;
    const size_t digitsStart = at;
    while (at < line.size() && isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == digitsStart || line.compare(at, 2, "] ") != 0) return false;
    const size_t messageStart = at + 2;
    if (line.find('\n', messageStart) != line.size() - 1) return false;
    *tid = static_cast<pid_t>(strtol(line.c_str() + idStart, nullptr, 10));
    *message = line.substr(messageStart, line.size() - 1 - messageStart);
    return true;
}

size_t recordedLineLength(pid_t tid, size_t messageBytes) {
    // Stamp (23), " [", the id, "] ", the message and the added newline.
    return 23 + 2 + std::to_string(tid).size() + 2 + messageBytes + 1;
}

std::string fixedLengthMessage(pid_t tid, size_t lineBytes, const std::string& head) {
    const size_t overhead = recordedLineLength(tid, 0);
    std::string message = head;
    if (lineBytes > overhead + message.size()) {
        message.append(lineBytes - overhead - message.size(), '.');
    }
    return message;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

MemFile::MemFile() : fd_(memfd_create("ril_dovix_test_dump", MFD_CLOEXEC)) {}

MemFile::~MemFile() {
    if (fd_ >= 0) close(fd_);
}

void MemFile::clear() {
    if (ftruncate(fd_, 0) != 0) abort();
    lseek(fd_, 0, SEEK_SET);
}

std::string MemFile::read() const {
    return ReadAll(fd_);
}

unsigned long envKnob(const char* name, unsigned long fallback) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const unsigned long parsed = strtoul(value, &end, 10);
    return *end == '\0' ? parsed : fallback;
}

}  // namespace ril_dovix_test
