/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

#include <string>
#include <vector>

#include "support/temp_file.h"

class HalDebug;

namespace ril_dovix_test {

// The names of the two buffers of the buffer table.
constexpr char kGeneral[] = "General Buffer";
constexpr char kPriority[] = "Priority Buffer";

// The banners that frame the section of a buffer called name.
std::string BeginBanner(const std::string& name);
std::string EndBanner(const std::string& name);

// What a dump of two empty buffers writes: the four banners, 226 bytes.
std::string EmptyDumpText();

// An anonymous in-memory file: accepts writes and fsync(). Fails the current test when it
// cannot be made.
int MakeMemoryFile();

// Dumps instance into a fresh in-memory file and returns the text; *result, when given, receives
// what dump() returned.
std::string DumpText(HalDebug& instance, int* result = nullptr);

// The bytes between the Begin and End banners of the buffer called name, or "<no section>" when
// text holds no such section.
std::string SectionBody(const std::string& text, const std::string& name);

// The parts of a dump text with both buffers present and their default names. ok is false when
// the text does not have that shape; lines are then empty.
struct DumpSections {
    bool ok = false;
    std::vector<std::string> general;
    std::vector<std::string> priority;
};

// Splits text into its two sections, each line with its newline. Every stored line must be a
// single text line (a message without inner newlines).
DumpSections SplitDump(const std::string& text);

}  // namespace ril_dovix_test
