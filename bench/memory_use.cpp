/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Heap held per stored byte: fills the general buffer at its default limit with lines of the
// benchmarks' message (about 80 bytes), or of the message given as the one argument, and compares
// what the heap holds (chunk overhead included, as mallinfo2 counts it) with the bytes of the lines stored.

#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "bench_message.h"

int main(int argc, char** argv) {
    const char* const message = argc > 1 ? argv[1] : ril_dovix_bench::kMessage;
    // The time zone is loaded once per process; load it before counting.
    tzset();
    const size_t before = mallinfo2().uordblks;

    HalDebug& log = HalDebug::getInstance();
    // Twice as many lines as fill the buffer with the shortest, 29 bytes (an empty message).
    for (size_t i = 0; i < 2 * 256 * 1024 / 29; ++i) {
        log.debug(message, HALDEBUG_BUF_GENERAL);
    }
    const size_t held = mallinfo2().uordblks - before;

    // The stored bytes are what a dump writes besides the four banners of the two buffers, the
    // priority buffer being empty.
    const int fd = memfd_create("ril_dovix_memory", MFD_CLOEXEC);
    if (fd < 0) return 1;
    log.dump(fd);
    constexpr off_t kBannerBytes = 57 + 55 + 58 + 56;
    const off_t stored = lseek(fd, 0, SEEK_END) - kBannerBytes;
    close(fd);
    if (stored <= 0) return 1;

    const double lineBytes = static_cast<double>(strlen(message)) + 27 +
                             static_cast<double>(snprintf(nullptr, 0, "%d", gettid())) + 1;
    const double lines = static_cast<double>(stored) / lineBytes;
    printf("stored: %lld bytes in %.0f lines of %.0f bytes\n", static_cast<long long>(stored),
           lines, lineBytes);
    printf("heap held: %zu bytes, %.1f per line\n", held, static_cast<double>(held) / lines);
    printf("heap bytes per stored byte: %.2f\n",
           static_cast<double>(held) / static_cast<double>(stored));
    return 0;
}
