/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ril_dovix_test {

// One buffer's section of a dump: the name from its banners and its text lines, each with its
// newline.
struct DumpSection {
    std::string name;
    std::vector<std::string> lines;
    size_t lineBytes = 0;
};

// Splits dump text into sections. Returns false, with the reason in *error, unless the text is a
// sequence of whole sections: a Begin banner, text lines, and the End banner of the same name.
bool parseDump(const std::string& text, std::vector<DumpSection>* sections, std::string* error);

// Whether line has the shape of a recorded line, "YYYY-MM-DD HH:MM:SS.mmm [tid] message\n" with
// a four-digit year and no newline inside. On a match, *tid and *message receive their fields.
bool matchRecordedLine(const std::string& line, pid_t* tid, std::string* message);

// The length of the line that debug() builds from a message of messageBytes bytes that does not
// end in a newline, recorded by the thread tid (with a four-digit year).
size_t recordedLineLength(pid_t tid, size_t messageBytes);

// head padded with dots to the message whose recorded line, from the thread tid, is lineBytes long.
std::string fixedLengthMessage(pid_t tid, size_t lineBytes, const std::string& head);

// The items that a dump writes, one per banner or stored line, when no stored line holds a
// newline inside it: the text split after each newline.
std::vector<std::string> splitLines(const std::string& text);

// A memfd to dump into and read back.
class MemFile {
  public:
    MemFile();
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    int fd() const { return fd_; }
    // Empties the file and rewinds it.
    void clear();
    // The whole content.
    std::string read() const;

  private:
    int fd_;
};

// Reads an unsigned knob from the environment, or fallback when it is unset or not a number.
unsigned long envKnob(const char* name, unsigned long fallback);

}  // namespace ril_dovix_test
