/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// debug() with arbitrary bytes and buffer values, then a dump whose text is parsed against a
// model of both buffers: banners, each stored line as its stamp's shape followed by exactly
// " [tid] message" and the newline rule, oldest first, evicted by bytes. Each input gets an
// instance of its own, built like the process-wide one, so that every input can be replayed
// alone. Both limits are 1 KiB (size property 1).
//
// Input: records of a 4-byte buffer value, a 2-byte length and that many message bytes (the
// message ends at its first zero byte; the length 0xffff passes a null message).

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/log.h"
#include "host/properties.h"

namespace {

constexpr uint64_t kLimit = 1024;
constexpr size_t kStampLength = 23;  // With a four-digit year.
const char* const kNames[2] = {"General Buffer", "Priority Buffer"};

std::vector<std::string> gReports;

void collect(int, int, const char*, const char* text, void*) {
    gReports.push_back(text);
}

void check(bool condition) {
    if (!condition) abort();
}

// What follows the stamp in each stored line, oldest first.
struct Model {
    std::deque<std::string> tails;
    uint64_t bytes = 0;
};
int gFile = -1;

bool isStamp(const char* s) {
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
    for (size_t i = 0; i < kStampLength; ++i) {
        if (kShape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

std::string readDump() {
    std::string text;
    char chunk[8192];
    ssize_t n;
    for (off_t at = 0; (n = pread(gFile, chunk, sizeof(chunk), at)) > 0; at += n) {
        text.append(chunk, size_t(n));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    property_set("persist.vendor.radio.haldebug.bufsize", "1");
    gFile = memfd_create("debug_dump_fuzzer", MFD_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string tid = std::to_string(gettid());
    HalDebug hal;
    Model models[2];
    std::vector<std::string> expectedReports;
    gReports.clear();
    host_log_set_sink(collect, nullptr);
    for (size_t at = 0; at + 6 <= size;) {
        int32_t value;
        memcpy(&value, data + at, sizeof(value));
        const size_t declared = size_t(data[at + 4]) | size_t(data[at + 5]) << 8;
        at += 6;
        if (declared == 0xffff) {
            hal.debug(nullptr, static_cast<kestro_haldebug_buffer_e>(value));
            continue;
        }
        const size_t length = std::min(declared, size - at);
        const std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        const std::string message = bytes.c_str();
        hal.debug(message.c_str(), static_cast<kestro_haldebug_buffer_e>(value));

        if (value != HALDEBUG_BUF_GENERAL && value != HALDEBUG_BUF_PRIORITY) continue;
        std::string tail = " [" + tid + "] " + message;
        if (tail.back() != '\n') tail += '\n';
        const uint64_t lineLength = kStampLength + tail.size();
        if (lineLength > kLimit) {
            expectedReports.push_back("Oversized message of " + std::to_string(lineLength) +
                                      " bytes is dropped");
            continue;
        }
        Model& model = models[value];
        model.tails.push_back(tail);
        model.bytes += lineLength;
        while (model.bytes > kLimit) {
            model.bytes -= kStampLength + model.tails.front().size();
            model.tails.pop_front();
        }
    }

    check(ftruncate(gFile, 0) == 0 && lseek(gFile, 0, SEEK_SET) == 0);
    check(hal.dump(gFile) == 0);
    host_log_set_sink(nullptr, nullptr);
    check(gReports == expectedReports);

    const std::string text = readDump();
    size_t at = 0;
    const auto expect = [&](const std::string& part) {
        check(text.compare(at, part.size(), part) == 0);
        at += part.size();
    };
    for (int b = 0; b < 2; ++b) {
        expect(std::string("========== Haldebug Begin Dump ") + kNames[b] + " ==========\n");
        for (const std::string& tail : models[b].tails) {
            check(text.size() - at >= kStampLength && isStamp(text.data() + at));
            at += kStampLength;
            expect(tail);
        }
        expect(std::string("========== Haldebug End Dump ") + kNames[b] + " ==========\n");
    }
    check(at == text.size());
    return 0;
}
