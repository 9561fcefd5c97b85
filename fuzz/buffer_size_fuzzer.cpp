/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The size property through adjustBufferSize() against an independent reading of its rules: a
// whole decimal number of KiB from 1 to 65536 sets both limits; an empty value, or a number out of
// that range, changes nothing silently; anything else changes nothing and is reported once with
// the value read. The table is process-wide, so every input starts from its load values.
//
// Input: the property value (up to 91 bytes, ending at a zero byte).

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "HalDebug.h"
#include "host/log.h"
#include "host/properties.h"

namespace {

constexpr char kSizeProperty[] = "persist.vendor.radio.haldebug.bufsize";

std::vector<std::string> gReports;

void collect(int, int, const char*, const char* text, void*) {
    gReports.push_back(text);
}

void check(bool condition) {
    if (!condition) abort();
}

enum class Reading { kUnchanged, kReported, kApplied };

// The rules, read afresh: blanks, an optional sign, decimal digits and nothing after them; too
// large for 64 bits fails; a minus sign negates modulo 2^64.
Reading expectedReading(const std::string& value, uint64_t* kib) {
    if (value.empty()) return Reading::kUnchanged;
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    if (i == value.size() || value[i] < '0' || value[i] > '9') return Reading::kReported;
    unsigned __int128 magnitude = 0;
    bool tooLarge = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + unsigned(value[i] - '0');
        if (magnitude > UINT64_MAX) {
            tooLarge = true;
            magnitude = UINT64_MAX;
        }
    }
    if (tooLarge || i != value.size()) return Reading::kReported;
    const uint64_t number = negative ? 0 - uint64_t(magnitude) : uint64_t(magnitude);
    if (number < 1 || number > 65536) return Reading::kUnchanged;
    *kib = number;
    return Reading::kApplied;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), std::min<size_t>(size, 91));
    value = value.c_str();  // A property value ends at its first zero byte.
    check(property_set(kSizeProperty, value.c_str()) == 0);
    haldebug_buf_size_array[0] = 262144;
    haldebug_buf_size_array[1] = 8192;
    gReports.clear();

    host_log_set_sink(collect, nullptr);
    errno = 4242;
    adjustBufferSize();
    check(errno == 4242);  // The caller's errno survives the conversion.
    host_log_set_sink(nullptr, nullptr);

    uint64_t kib = 0;
    switch (expectedReading(value, &kib)) {
        case Reading::kUnchanged:
            check(gReports.empty());
            check(haldebug_buf_size_array[0] == 262144 && haldebug_buf_size_array[1] == 8192);
            break;
        case Reading::kReported:
            check(gReports.size() == 1 && gReports[0] == "failed to convert, read value " + value);
            check(haldebug_buf_size_array[0] == 262144 && haldebug_buf_size_array[1] == 8192);
            break;
        case Reading::kApplied:
            check(gReports.empty());
            check(haldebug_buf_size_array[0] == int32_t(kib * 1024) &&
                  haldebug_buf_size_array[1] == int32_t(kib * 1024));
            break;
    }
    return 0;
}
