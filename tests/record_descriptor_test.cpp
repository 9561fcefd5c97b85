/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The record's note, read the way a reader of a core reads it, but in this very process: found
// among the loaded library's notes, it must lead to the instance, its buffers, their names, lines
// and counts, and to fEnabled. Runs in every build (the ARM ones under qemu, the sanitizers', on a
// device), so each compiler, C++ library and ABI checks its own layout. tests/tools/test_core.py
// reads real cores.

#include <gtest/gtest.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "HalDebug.h"

namespace {

// The words of the note's descriptor, in their order.
enum Word {
    kVersion,
    kWords,
    kPointer,
    kCxx,
    kC,
    kBufferCount,
    kPublished,
    kEnabled,
    kPubInstance,
    kPubBuffers,
    kLocks,
    kMutexSize,
    kMutexWord,
    kMutexMask,
    kMutexOwner,
    kRbSize,
    kRbData,
    kRbUsed,
    kRbMax,
    kRbName,
    kListSize,
    kListFirst,
    kListLast,
    kListCount,
    kNodeNext,
    kNodePrev,
    kNodeValue,
    kStrSize,
    kStrData,
    kStrLength,
    kStrInline,
    kStrInlineCapacity,
    kWordCount
};

struct FoundNote {
    const uint32_t* words = nullptr;
    uintptr_t fromFirstLoad = 0;  // how far the descriptor is from the library's start
};

// The descriptor of the loaded libril_dovix, from its program headers.
int findNote(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libril_dovix.so") == nullptr) {
        return 0;
    }
    auto* found = static_cast<FoundNote*>(data);
    uintptr_t firstLoad = UINTPTR_MAX;
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const auto& header = info->dlpi_phdr[index];
        if (header.p_type == PT_LOAD && header.p_vaddr < firstLoad) firstLoad = header.p_vaddr;
    }
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const auto& header = info->dlpi_phdr[index];
        if (header.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
        const char* const end = at + header.p_memsz;
        while (at + 12 <= end) {
            uint32_t sizes[3];
            memcpy(sizes, at, sizeof(sizes));
            const char* name = at + 12;
            const char* desc = name + (sizes[0] + 3) / 4 * 4;
            if (sizes[2] == 1 && sizes[0] == 10 && memcmp(name, "ril_dovix", 10) == 0) {
                found->words = reinterpret_cast<const uint32_t*>(desc);
                found->fromFirstLoad = header.p_vaddr + (desc - name) + 12 - firstLoad;
                return 1;
            }
            at = desc + (sizes[1] + 3) / 4 * 4;
        }
    }
    return 0;
}

template <typename T>
T at(const void* base, uint32_t offset) {
    T value;
    memcpy(&value, static_cast<const char*>(base) + offset, sizeof(value));
    return value;
}

class RecordDescriptor : public ::testing::Test {
  protected:
    void SetUp() override {
        dl_iterate_phdr(findNote, &note_);
        ASSERT_NE(nullptr, note_.words) << "no ril_dovix note in the loaded library";
        w_ = note_.words;
    }

    const char* place(Word word) const {
        return reinterpret_cast<const char*>(&w_[word]) + static_cast<int32_t>(w_[word]);
    }

    // The bytes of the std::string at address, read by the note's rules.
    std::string string(const char* address) const {
        if (w_[kCxx] == 2 && (static_cast<unsigned char>(address[0]) & 1) == 0) {
            return std::string(address + w_[kStrInline],
                               static_cast<unsigned char>(address[0]) >> 1);
        }
        return std::string(at<const char*>(address, w_[kStrData]),
                           at<size_t>(address, w_[kStrLength]));
    }

    FoundNote note_;
    const uint32_t* w_ = nullptr;
};

TEST_F(RecordDescriptor, describes_this_build) {
    EXPECT_EQ(1u, w_[kVersion]);
    EXPECT_EQ(static_cast<uint32_t>(kWordCount), w_[kWords]);
    EXPECT_EQ(sizeof(void*), w_[kPointer]);
    EXPECT_EQ(2u, w_[kBufferCount]);
    EXPECT_EQ(sizeof(Ringbuffer), w_[kRbSize]);
    EXPECT_EQ(sizeof(std::list<std::string>), w_[kListSize]);
    EXPECT_EQ(sizeof(std::string), w_[kStrSize]);
    EXPECT_EQ(sizeof(std::mutex), w_[kMutexSize]);
    // In the first page, which a core keeps.
    EXPECT_LT(note_.fromFirstLoad + 4 * kWordCount, 4096u);
    EXPECT_EQ(&HalDebug::fEnabled, at<bool*>(place(kEnabled), 0));
}

TEST_F(RecordDescriptor, leads_to_each_buffer_and_its_lines) {
    const char* const published = place(kPublished);
    HalDebug& instance = HalDebug::getInstance();
    // As on a device whose property switches recording off.
    if (!HalDebug::fEnabled)
        GTEST_SKIP() << "recording is switched off: the instance has no buffer";
    instance.debug("short", HALDEBUG_BUF_GENERAL);
    instance.debug("a line long enough to be kept outside the string itself", HALDEBUG_BUF_GENERAL);
    instance.debug("with\na newline inside", HALDEBUG_BUF_PRIORITY);
    ASSERT_EQ(&instance, at<HalDebug*>(published, w_[kPubInstance]));

    for (uint32_t value = 0; value < w_[kBufferCount]; ++value) {
        SCOPED_TRACE(value);
        const auto* buffer =
                at<const Ringbuffer*>(published, w_[kPubBuffers] + value * w_[kPointer]);
        ASSERT_NE(nullptr, buffer);
        const char* const base = reinterpret_cast<const char*>(buffer);
        EXPECT_EQ(buffer->name, string(base + w_[kRbName]));
        EXPECT_EQ(static_cast<uint64_t>(haldebug_buf_size_array[value]),
                  at<uint64_t>(base, w_[kRbMax]));

        const char* const head = base + w_[kRbData];
        std::vector<std::string> walked;
        uint64_t bytes = 0;
        const char* previous = head;
        for (const char* node = at<const char*>(head, w_[kListFirst]); node != head;
             node = at<const char*>(node, w_[kNodeNext])) {
            ASSERT_LT(walked.size(), buffer->getData().size() + 1);
            EXPECT_EQ(previous, at<const char*>(node, w_[kNodePrev]));
            walked.push_back(string(node + w_[kNodeValue]));
            bytes += walked.back().size();
            previous = node;
        }
        EXPECT_EQ(previous, at<const char*>(head, w_[kListLast]));
        EXPECT_EQ(walked.size(), at<size_t>(head, w_[kListCount]));
        EXPECT_EQ(bytes, at<uint64_t>(base, w_[kRbUsed]));
        // Other tests of the program may have recorded before: the lines end with these.
        const std::list<std::string>& data = buffer->getData();
        EXPECT_EQ(std::vector<std::string>(data.begin(), data.end()), walked);
        ASSERT_GE(walked.size(), value == 0 ? 2u : 1u);
        EXPECT_NE(std::string::npos, walked.back().find(value == 0 ? "outside" : "newline inside"));

        // No one holds the mutex now.
        const char* const lock = reinterpret_cast<const char*>(&instance) + w_[kLocks] +
                                 value * w_[kMutexSize] + w_[kMutexWord];
        EXPECT_EQ(0u, at<uint32_t>(lock, 0) & w_[kMutexMask]);
    }
}

}  // namespace
