/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The buffer table and the size property that may replace its limits.

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "../platform/radio_log.h"
#include "HalDebug.h"
#include "buffer_set.h"

namespace {

constexpr int32_t kGeneralBufferBytes = 256 * 1024;
constexpr int32_t kPriorityBufferBytes = 8 * 1024;

constexpr unsigned long long kMinSizeKiB = 1;
constexpr unsigned long long kMaxSizeKiB = 65536;

constexpr char kSizeProperty[] = "persist.vendor.radio.haldebug.bufsize";

}  // namespace

int32_t haldebug_buf_size_array[ril_dovix::kBufferCount] = {kGeneralBufferBytes,
                                                            kPriorityBufferBytes};
const char* haldebug_buf_name_array[ril_dovix::kBufferCount] = {"General Buffer",
                                                                "Priority Buffer"};

void adjustBufferSize() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kSizeProperty, value, "");
    if (value[0] == '\0') return;

    // strtoull rather than strtoul: the value is read as an unsigned 64-bit number on every ABI,
    // also where unsigned long has 32 bits. errno is the caller's; it is restored afterwards.
    const int savedErrno = errno;
    errno = 0;
    char* end = nullptr;
    const unsigned long long kib = strtoull(value, &end, 10);
    const bool tooLarge = errno == ERANGE && kib == ULLONG_MAX;
    errno = savedErrno;

    // Anything after the number fails, trailing blanks included; so does a value with no number
    // at all, where the conversion stops at its first byte.
    if (tooLarge || *end != '\0') {
        RIL_LOGE("failed to convert, read value %s", value);
        return;
    }
    // A number out of range, "-1" (the largest value) among them, keeps the table silently.
    if (kib < kMinSizeKiB || kib > kMaxSizeKiB) return;

    const int32_t bytes = static_cast<int32_t>(kib * 1024);  // At most 64 MiB: always fits.
    for (kestro_haldebug_buffer_e value : ril_dovix::kBuffers)
        haldebug_buf_size_array[value] = bytes;
}
