/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// The tests' words for what a dump writes: banners, sections, recorded lines and their lengths,
// and a dump captured with its result. Needs only the public interface, as on a device.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "HalDebug.h"

namespace ril_dovix_test {

// The names of the two buffers in the buffer table at load.
inline constexpr char kGeneral[] = "General Buffer";
inline constexpr char kPriority[] = "Priority Buffer";

// The banners that frame the section of the buffer called name, each with its newline.
std::string BeginBanner(const std::string& name);
std::string EndBanner(const std::string& name);

// What a dump of two empty buffers writes: the four banners, 226 bytes.
std::string EmptyDumpText();

// The radio log's report of a failed write into fd during a dump.
std::string FailedDumpReport(int fd);

// What a dump returned and what it wrote.
struct CapturedDump {
    int result = -2;
    std::string text;
};

// Hands dump a fresh in-memory file and returns dump's result and what it wrote there.
CapturedDump CaptureDump(const std::function<int(int fd)>& dump);

inline CapturedDump CaptureDump(HalDebug& instance) {
    return CaptureDump([&instance](int fd) { return instance.dump(fd); });
}

// The text of a dump of instance, which must succeed (return 0).
inline std::string DumpText(HalDebug& instance) {
    const CapturedDump dump = CaptureDump(instance);
    EXPECT_EQ(0, dump.result) << "dump into an in-memory file";
    return dump.text;
}

// One buffer's section of a dump: the name from its banners and its text lines, each with its
// newline, and their bytes.
struct DumpSection {
    std::string name;
    std::vector<std::string> lines;
    size_t lineBytes = 0;
};

// A dump text taken apart into any number of sections.
struct ParsedDump {
    std::string error;  // Why the text is not a sequence of whole sections; empty when it is.
    std::vector<DumpSection> sections;

    bool ok() const { return error.empty(); }
    // Whether the text is the two sections of the buffer table at load, general first.
    bool HasDefaultSections() const;
    // The lines of the section called name; none when there is no such section.
    std::vector<std::string> Lines(const std::string& name) const;
};

// Splits text into sections: each a Begin banner, text lines, and the End banner of the same
// name. Anything else (a line outside a section, a section left open, text without a final
// newline) is an error.
ParsedDump ParseDump(const std::string& text);

// The bytes between the Begin and End banners of the buffer called name, or "<no section>" when
// text is no sequence of sections or holds none of that name.
std::string SectionBody(const std::string& text, const std::string& name);

// The text split after each newline: the items that a dump writes, one per banner or stored line,
// when no stored line holds a newline inside it.
std::vector<std::string> SplitLines(const std::string& text);

// A recorded line taken apart: "YYYY-MM-DD HH:MM:SS.mmm [tid] message".
struct RecordedLine {
    int year, month, day, hour, minute, second, millis;
    pid_t tid;
    std::string message;  // Everything after "] ", the final newline included.
};

// Whether line is one recorded line, with a four-digit year, a decimal thread id without leading
// zeros, and a final newline; on a match *parsed receives its fields. Inner newlines belong to
// the message. By hand rather than with std::regex, whose matcher recurses once per byte and
// overflows the stack on lines of many KiB.
bool ParseRecordedLine(const std::string& line, RecordedLine* parsed);

// The message of each line, final newline included. A line that is not a recorded line, or, when
// tid is not 0, one of another thread, gives "<not a line of thread tid> " and the line.
std::vector<std::string> Messages(const std::vector<std::string>& lines, pid_t tid = 0);

// The length of the line that debug() builds from a message of messageBytes bytes that does not
// end in a newline, recorded by the thread tid (with a four-digit year).
size_t RecordedLineLength(pid_t tid, size_t messageBytes);

// head padded with dots to the message whose recorded line, from the thread tid, is lineBytes
// long.
std::string FixedLengthMessage(pid_t tid, size_t lineBytes, const std::string& head);

}  // namespace ril_dovix_test
