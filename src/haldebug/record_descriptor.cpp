/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The record's descriptor: an ELF note that tells a reader of a core or of a stopped process
// where the published instance is and how its buffers, lists and strings are laid out, so that
// tools/ril_dovix_core.py can write the dump text without symbols, debug info or the library's
// help.
//
// The note lands among the library's other notes in its first page, which the kernel's default
// coredump_filter keeps in a core (bit 4, the ELF headers). It is data only: no exported symbol,
// nothing that runs at load, nothing on the recording path. The note itself needs no relocation:
// the two places it names are offsets from the word that holds them, fixed when the library is
// linked. As a note it survives strip --strip-all, and both ld.bfd and lld keep notes through
// --gc-sections.
//
// Layout (version 1): the note's name is "ril_dovix", its type 1, and its descriptor 32 words of
// 32 bits in the target's byte order, in the order of emitRecordDescriptor() below. A reader
// refuses a version it does not know.

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>

#include "HalDebug.h"
#include "buffer_set.h"
#include "published_instance.h"

// offsetof on Ringbuffer and HalDebug, which mix public and private members: both compilers lay
// such classes out as they would a plain struct, and the reader checks what it reads.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace ril_dovix {

enum class CxxLibrary : uint32_t { kLibstdcxx = 1, kLibcxx = 2 };
enum class CLibrary : uint32_t { kGlibc = 1, kBionic = 2 };

struct RecordLayout {
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kPointer = sizeof(void*);

#if defined(_LIBCPP_VERSION)
    static constexpr CxxLibrary kCxx = CxxLibrary::kLibcxx;
#if defined(_LIBCPP_ABI_ALTERNATE_STRING_LAYOUT)
#error "the reader knows libc++'s standard string layout only"
#endif
    // __end_ {__prev_, __next_}, then the size; a node is {__prev_, __next_, __value_}.
    static constexpr size_t kListFirst = kPointer;
    static constexpr size_t kListLast = 0;
    static constexpr size_t kNodeNext = kPointer;
    static constexpr size_t kNodePrev = 0;
    // Long form {capacity with the long flag in bit 0, size, data}; short form {size << 1, chars}.
    static constexpr size_t kStringData = 2 * kPointer;
    static constexpr size_t kStringLength = kPointer;
    static constexpr size_t kStringInline = 1;
    static constexpr size_t kStringInlineCapacity = sizeof(std::string) - 2;
    static_assert(sizeof(std::string) == 3 * kPointer, "libc++'s string is three words");
#elif defined(__GLIBCXX__)
    static constexpr CxxLibrary kCxx = CxxLibrary::kLibstdcxx;
#if !_GLIBCXX_USE_CXX11_ABI
#error "the reader knows libstdc++'s C++11 string only"
#endif
    // _M_node {_M_next, _M_prev, _M_size}; a node is {_M_next, _M_prev, _M_storage}.
    static constexpr size_t kListFirst = 0;
    static constexpr size_t kListLast = kPointer;
    static constexpr size_t kNodeNext = offsetof(std::__detail::_List_node_base, _M_next);
    static constexpr size_t kNodePrev = offsetof(std::__detail::_List_node_base, _M_prev);
    // {_M_p, _M_string_length, local buffer}: _M_p points at the characters in both forms.
    static constexpr size_t kStringData = 0;
    static constexpr size_t kStringLength = kPointer;
    static constexpr size_t kStringInline = 2 * kPointer;
    static constexpr size_t kStringInlineCapacity = 15;
    static_assert(offsetof(std::_List_node<std::string>, _M_storage) == 2 * kPointer,
                  "the value follows the two links");
    static_assert(sizeof(std::string) == 2 * kPointer + 16, "two words and 16 inline bytes");
#else
#error "the record descriptor knows libstdc++ and libc++ only"
#endif
    static constexpr size_t kListSize = 2 * kPointer;
    static constexpr size_t kNodeValue = 2 * kPointer;
    static_assert(sizeof(std::list<std::string>) == 3 * kPointer, "two links and a count");

#if defined(__BIONIC__)
    static constexpr CLibrary kC = CLibrary::kBionic;
    // The low 16 bits of the first word are the state; its two lowest bits say locked.
    static constexpr uint32_t kMutexHeldMask = 0x3;
    // A normal mutex keeps no owner.
    static constexpr uint32_t kMutexOwner = 0xffffffff;
#elif defined(__GLIBC__)
    static constexpr CLibrary kC = CLibrary::kGlibc;
    static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0, "the lock word comes first");
    static constexpr uint32_t kMutexHeldMask = 0xffffffff;
    static constexpr uint32_t kMutexOwner = offsetof(pthread_mutex_t, __data.__owner);
#else
#error "the record descriptor knows glibc and bionic only"
#endif
    static_assert(sizeof(std::mutex) == sizeof(pthread_mutex_t), "a mutex is a pthread mutex");

    static constexpr size_t kInstance = offsetof(PublishedInstance, instance);
    static constexpr size_t kBuffers = offsetof(PublishedInstance, buffers);
    static_assert(sizeof(std::atomic<Ringbuffer*>) == kPointer, "a published slot is a pointer");
    static constexpr size_t kBufferLocks = offsetof(HalDebug, bufferLocks);
    static_assert(sizeof(HalDebug::bufferLocks) == kBufferCount * sizeof(std::mutex),
                  "one mutex per buffer, end to end");
    static constexpr size_t kData = offsetof(Ringbuffer, data);
    static constexpr size_t kUsedBytes = offsetof(Ringbuffer, usedBytes);
    static constexpr size_t kMaxBytes = offsetof(Ringbuffer, maxBytes);
    static constexpr size_t kName = offsetof(Ringbuffer, name);
    static_assert(sizeof(Ringbuffer::usedBytes) == 8 && sizeof(Ringbuffer::maxBytes) == 8,
                  "the counts are 64-bit");
};

namespace {

// Where the note finds HalDebug::fEnabled, which is exported and so cannot be reached by an
// offset fixed at link time: this one pointer is set when the library's relocations are applied,
// as its other pointers to exported data are.
__attribute__((used)) bool* const gEnabledAddress asm("ril_dovix_enabled_address") =
        &HalDebug::fEnabled;

#define RIL_DOVIX_WORD(n) ".long %c" #n "\n"

// Never called: its one statement emits the note into a section of its own. The constants are
// operands of the statement, so that the note holds exactly what the compiler laid out.
__attribute__((used)) void emitRecordDescriptor() {
    using L = RecordLayout;
    asm volatile(
            ".pushsection .note.ril_dovix.record,\"a\",%%note\n"
            ".balign 4\n"
            ".long 10\n"      // name size, with its terminating zero
            ".long 4 * 32\n"  // descriptor size
            ".long 1\n"       // type: the record's layout
            ".asciz \"ril_dovix\"\n"
            ".balign 4\n"
            ".long %c0\n"      // version
            ".long 32\n"       // words in the descriptor
            RIL_DOVIX_WORD(1)  // pointer bytes
            RIL_DOVIX_WORD(2)  // C++ library
            RIL_DOVIX_WORD(3)  // C library
            RIL_DOVIX_WORD(4)  // buffer count
            ".hidden _ZN9ril_dovix10gPublishedE\n"
            ".long _ZN9ril_dovix10gPublishedE - .\n"  // the published instance, from here
            ".long ril_dovix_enabled_address - .\n"   // the pointer to fEnabled, from here
            RIL_DOVIX_WORD(5)                         // published: instance
            RIL_DOVIX_WORD(6)                         // published: buffers
            RIL_DOVIX_WORD(7)                         // HalDebug: bufferLocks
            RIL_DOVIX_WORD(8)                         // mutex size
            ".long 0\n"                               // mutex: lock word
            RIL_DOVIX_WORD(9)   // mutex: mask of the lock word that means held
            RIL_DOVIX_WORD(10)  // mutex: owner's thread id, or none
            RIL_DOVIX_WORD(11)  // Ringbuffer size
            RIL_DOVIX_WORD(12)  // Ringbuffer: data
            RIL_DOVIX_WORD(13)  // Ringbuffer: usedBytes
            RIL_DOVIX_WORD(14)  // Ringbuffer: maxBytes
            RIL_DOVIX_WORD(15)  // Ringbuffer: name
            RIL_DOVIX_WORD(16)  // list size
            RIL_DOVIX_WORD(17)  // list: link to the first element
            RIL_DOVIX_WORD(18)  // list: link to the last element
            RIL_DOVIX_WORD(19)  // list: element count
            RIL_DOVIX_WORD(20)  // element: next
            RIL_DOVIX_WORD(21)  // element: previous
            RIL_DOVIX_WORD(22)  // element: value
            RIL_DOVIX_WORD(23)  // string size
            RIL_DOVIX_WORD(24)  // string: data pointer
            RIL_DOVIX_WORD(25)  // string: length
            RIL_DOVIX_WORD(26)  // string: inline characters
            RIL_DOVIX_WORD(27)  // string: inline capacity
            ".popsection\n"
            :
            : "i"(L::kVersion), "i"(L::kPointer), "i"(static_cast<uint32_t>(L::kCxx)),
              "i"(static_cast<uint32_t>(L::kC)), "i"(kBufferCount), "i"(L::kInstance),
              "i"(L::kBuffers), "i"(L::kBufferLocks), "i"(sizeof(std::mutex)),
              "i"(L::kMutexHeldMask), "i"(L::kMutexOwner), "i"(sizeof(Ringbuffer)), "i"(L::kData),
              "i"(L::kUsedBytes), "i"(L::kMaxBytes), "i"(L::kName),
              "i"(sizeof(std::list<std::string>)), "i"(L::kListFirst), "i"(L::kListLast),
              "i"(L::kListSize), "i"(L::kNodeNext), "i"(L::kNodePrev), "i"(L::kNodeValue),
              "i"(sizeof(std::string)), "i"(L::kStringData), "i"(L::kStringLength),
              "i"(L::kStringInline), "i"(L::kStringInlineCapacity));
}

#undef RIL_DOVIX_WORD

}  // namespace

}  // namespace ril_dovix
