/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/dump_text.h"

#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/descriptors.h"

namespace ril_dovix_test {
namespace {

const std::string kBeginPrefix = "========== Haldebug Begin Dump ";
const std::string kEndPrefix = "========== Haldebug End Dump ";
const std::string kBannerSuffix = " ==========\n";

// The shape of a stamp with a four-digit year and the bracket after it: 'd' stands for a digit.
constexpr char kStampShape[] = "dddd-dd-dd dd:dd:dd.ddd [";
constexpr size_t kStampShapeLength = sizeof(kStampShape) - 1;
constexpr size_t kStampLength = kStampShapeLength - 2;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool BannerName(const std::string& line, const std::string& prefix, std::string* name) {
    if (line.size() < prefix.size() + kBannerSuffix.size() || !StartsWith(line, prefix) ||
        line.compare(line.size() - kBannerSuffix.size(), kBannerSuffix.size(), kBannerSuffix) != 0) {
        return false;
    }
    *name = line.substr(prefix.size(), line.size() - prefix.size() - kBannerSuffix.size());
    return true;
}

int Number(const std::string& line, size_t at, size_t digits) {
    return std::stoi(line.substr(at, digits));
}

}  // namespace

std::string BeginBanner(const std::string& name) {
    return kBeginPrefix + name + kBannerSuffix;
}

std::string EndBanner(const std::string& name) {
    return kEndPrefix + name + kBannerSuffix;
}

std::string EmptyDumpText() {
    return BeginBanner(kGeneral) + EndBanner(kGeneral) + BeginBanner(kPriority) +
           EndBanner(kPriority);
}

std::string FailedDumpReport(int fd) {
    return "Failed to dump fd: " + std::to_string(fd);
}

CapturedDump CaptureDump(const std::function<int(int fd)>& dump) {
    const MemoryFile file;
    CapturedDump captured;
    captured.result = dump(file.fd());
    captured.text = file.Read();
    return captured;
}

bool ParsedDump::HasDefaultSections() const {
    return ok() && sections.size() == 2 && sections[0].name == kGeneral &&
           sections[1].name == kPriority;
}

std::vector<std::string> ParsedDump::Lines(const std::string& name) const {
    for (const DumpSection& section : sections) {
        if (section.name == name) return section.lines;
    }
    return {};
}

ParsedDump ParseDump(const std::string& text) {
    ParsedDump parsed;
    if (!text.empty() && text.back() != '\n') {
        parsed.error = "dump does not end in a newline";
        return parsed;
    }
    std::vector<DumpSection>& sections = parsed.sections;
    bool inSection = false;
    for (const std::string& line : SplitLines(text)) {
        std::string name;
        if (!inSection) {
            if (!BannerName(line, kBeginPrefix, &name)) {
                parsed.error = "expected a Begin banner, got: " + line;
                return parsed;
            }
            sections.push_back(DumpSection{name, {}, 0});
            inSection = true;
        } else if (BannerName(line, kEndPrefix, &name)) {
            if (name != sections.back().name) {
                parsed.error = "End banner of " + name + " closes " + sections.back().name;
                return parsed;
            }
            inSection = false;
        } else if (StartsWith(line, kBeginPrefix)) {
            parsed.error = "Begin banner inside the section of " + sections.back().name;
            return parsed;
        } else {
            sections.back().lines.push_back(line);
            sections.back().lineBytes += line.size();
        }
    }
    if (inSection) parsed.error = "section of " + sections.back().name + " has no End banner";
    return parsed;
}

std::string SectionBody(const std::string& text, const std::string& name) {
    const ParsedDump parsed = ParseDump(text);
    if (parsed.ok()) {
        for (const DumpSection& section : parsed.sections) {
            if (section.name != name) continue;
            std::string body;
            for (const std::string& line : section.lines) body += line;
            return body;
        }
    }
    return "<no section>";
}

std::vector<std::string> SplitLines(const std::string& text) {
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

bool ParseRecordedLine(const std::string& line, RecordedLine* parsed) {
    if (line.size() < kStampShapeLength || line.back() != '\n') return false;
    for (size_t i = 0; i < kStampShapeLength; ++i) {
        if (kStampShape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i]))
                                  : line[i] != kStampShape[i]) {
            return false;
        }
    }
    size_t at = kStampShapeLength;
    const size_t idStart = at;
    if (line[at] == '-') ++at;
    const size_t digitsStart = at;
    while (at < line.size() && isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == digitsStart || line[digitsStart] == '0' || line.compare(at, 2, "] ") != 0) {
        return false;
    }
    *parsed = RecordedLine{
            Number(line, 0, 4),  Number(line, 5, 2),
            Number(line, 8, 2),  Number(line, 11, 2),
            Number(line, 14, 2), Number(line, 17, 2),
            Number(line, 20, 3), static_cast<pid_t>(strtol(line.c_str() + idStart, nullptr, 10)),
            line.substr(at + 2)};
    return true;
}

std::vector<std::string> Messages(const std::vector<std::string>& lines, pid_t tid) {
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        RecordedLine parsed;
        if (!ParseRecordedLine(line, &parsed) || (tid != 0 && parsed.tid != tid)) {
            messages.push_back("<not a line of thread " + std::to_string(tid) + "> " + line);
        } else {
            messages.push_back(parsed.message);
        }
    }
    return messages;
}

size_t RecordedLineLength(pid_t tid, size_t messageBytes) {
    // The stamp, " [", the id, "] ", the message and the added newline.
    return kStampLength + 2 + std::to_string(tid).size() + 2 + messageBytes + 1;
}

std::string FixedLengthMessage(pid_t tid, size_t lineBytes, const std::string& head) {
    const size_t overhead = RecordedLineLength(tid, 0);
    std::string message = head;
    if (lineBytes > overhead + message.size()) {
        message.append(lineBytes - overhead - message.size(), '.');
    }
    return message;
}

}  // namespace ril_dovix_test
