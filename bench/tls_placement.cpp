/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Where a dlopen()ed library's thread-local block lands: loads a copy of the library (the linked
// one, or the file given as the one argument), lets several threads record a line each and prints
// each thread's block of the copy, and how many of the blocks share a cache line with another
// thread's block or with a small allocation that the thread made just before or after its first
// line.

#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "library_copy.h"

namespace {

constexpr size_t kThreads = 8;
constexpr uintptr_t kLine = 64;

// A thread's block, and two small allocations that it makes before its first line and after it,
// as a caller's message or state would be.
struct Placement {
    uintptr_t block;
    uintptr_t before;
    uintptr_t after;
};

constexpr size_t kAllocationBytes = 24;

uintptr_t lineOf(uintptr_t address) {
    return address / kLine;
}

// Whether [first, first + size) and [other, other + otherSize) touch a common cache line.
bool shareLine(uintptr_t first, size_t size, uintptr_t other, size_t otherSize) {
    return lineOf(first) <= lineOf(other + otherSize - 1) &&
           lineOf(other) <= lineOf(first + size - 1);
}

// The size of the thread-local block of the loaded object named name.
size_t blockBytes(const char* name) {
    struct Search {
        const char* name;
        size_t bytes;
    } search = {name, 0};
    dl_iterate_phdr(
            [](struct dl_phdr_info* info, size_t, void* data) {
                Search* const search = static_cast<Search*>(data);
                if (strcmp(info->dlpi_name, search->name) != 0) return 0;
                for (int index = 0; index < info->dlpi_phnum; ++index) {
                    if (info->dlpi_phdr[index].p_type == PT_TLS) {
                        search->bytes = info->dlpi_phdr[index].p_memsz;
                    }
                }
                return 1;
            },
            &search);
    return search.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const ril_dovix_bench::LibraryCopy copy =
            ril_dovix_bench::loadLibraryCopy(argc > 1 ? argv[1] : nullptr);
    std::vector<Placement> placed(kThreads);
    std::vector<std::thread> threads;
    std::atomic<size_t> recorded{0};
    for (size_t index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            void* const before = malloc(kAllocationBytes);
            copy.debug(copy.instance, "placement", HALDEBUG_BUF_GENERAL);
            void* const after = malloc(kAllocationBytes);
            void* block = nullptr;
            if (dlinfo(copy.handle, RTLD_DI_TLS_DATA, &block) != 0 || block == nullptr) {
                fprintf(stderr, "no thread-local block: %s\n", dlerror());
                exit(2);
            }
            placed[index] = {reinterpret_cast<uintptr_t>(block), reinterpret_cast<uintptr_t>(before),
                             reinterpret_cast<uintptr_t>(after)};
            // Every thread stays until all have recorded, so that no block is reused.
            ++recorded;
            while (recorded.load() != kThreads) std::this_thread::yield();
            free(before);
            free(after);
        });
    }
    for (std::thread& thread : threads) thread.join();

    struct link_map* map = nullptr;
    dlinfo(copy.handle, RTLD_DI_LINKMAP, &map);
    const size_t bytes = map == nullptr ? 0 : blockBytes(map->l_name);
    if (bytes == 0) {
        fprintf(stderr, "the copy has no thread-local segment\n");
        return 2;
    }
    printf("thread-local block of %zu bytes\n", bytes);
    size_t sharing = 0;
    for (size_t index = 0; index < kThreads; ++index) {
        const Placement& mine = placed[index];
        bool shares = shareLine(mine.block, bytes, mine.before, kAllocationBytes) ||
                      shareLine(mine.block, bytes, mine.after, kAllocationBytes);
        for (size_t other = 0; other < kThreads; ++other) {
            if (other != index && shareLine(mine.block, bytes, placed[other].block, bytes)) {
                shares = true;
            }
        }
        sharing += shares ? 1 : 0;
        printf("thread %zu: block at %#lx, offset %lu in its line%s\n", index,
               static_cast<unsigned long>(mine.block),
               static_cast<unsigned long>(mine.block % kLine),
               shares ? ", which holds other data of the thread's or another's" : "");
    }
    printf("%zu of %zu threads' blocks share a cache line with other data\n", sharing, kThreads);
    return 0;
}
