/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/dump_capture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "HalDebug.h"
#include "support/dump_text.h"

namespace ril_dovix_test {

std::string BeginBanner(const std::string& name) {
    return "========== Haldebug Begin Dump " + name + " ==========\n";
}

std::string EndBanner(const std::string& name) {
    return "========== Haldebug End Dump " + name + " ==========\n";
}

std::string EmptyDumpText() {
    return BeginBanner(kGeneral) + EndBanner(kGeneral) + BeginBanner(kPriority) +
           EndBanner(kPriority);
}

int MakeMemoryFile() {
    const int fd = memfd_create("dump", MFD_CLOEXEC);
    EXPECT_NE(-1, fd) << "memfd_create failed";
    return fd;
}

std::string DumpText(HalDebug& instance, int* result) {
    const int fd = MakeMemoryFile();
    const int dumped = instance.dump(fd);
    if (result != nullptr) *result = dumped;
    std::string text = ReadAll(fd);
    close(fd);
    return text;
}

std::string SectionBody(const std::string& text, const std::string& name) {
    const std::string begin = BeginBanner(name);
    const size_t start = text.find(begin);
    if (start == std::string::npos) return "<no section>";
    const size_t bodyStart = start + begin.size();
    const size_t end = text.find(EndBanner(name), bodyStart);
    if (end == std::string::npos) return "<no section>";
    return text.substr(bodyStart, end - bodyStart);
}

DumpSections SplitDump(const std::string& text) {
    const std::vector<std::string> lines = splitLines(text);

    DumpSections sections;
    const std::string banners[] = {BeginBanner(kGeneral), EndBanner(kGeneral),
                                   BeginBanner(kPriority), EndBanner(kPriority)};
    std::vector<std::string>* targets[] = {&sections.general, &sections.priority};
    size_t next = 0;  // Index into lines.
    for (int section = 0; section < 2; ++section) {
        if (next >= lines.size() || lines[next] != banners[2 * section]) return DumpSections{};
        ++next;
        while (next < lines.size() && lines[next] != banners[2 * section + 1]) {
            targets[section]->push_back(lines[next++]);
        }
        if (next >= lines.size()) return DumpSections{};
        ++next;
    }
    if (next != lines.size()) return DumpSections{};
    sections.ok = true;
    return sections;
}

}  // namespace ril_dovix_test
