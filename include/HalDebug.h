/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// A rolling, in-memory record of a radio service's recent debug messages.
//
// Two named buffers, each bounded by the total bytes of the lines it holds, keep the newest lines
// and drop the oldest first. HalDebug::getInstance() returns the process-wide instance;
// debug() stamps a message with the local time and the thread id and stores it; dump() writes
// every buffer to a caller's file descriptor.

#include <stdint.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

#define RIL_DOVIX_EXPORT __attribute__((visibility("default")))

namespace ril_dovix {
class InstanceLife;
// The library's description of this layout for readers of a core (not exported).
struct RecordLayout;
}  // namespace ril_dovix

// Selects a buffer. The values index the buffer table and HalDebug's mutexes.
enum kestro_haldebug_buffer_e : int32_t {
    HALDEBUG_BUF_GENERAL = 0,
    HALDEBUG_BUF_PRIORITY = 1,
    // Makes HalDebug::debug() return at once.
    HALDEBUG_BUF_NONE = 3,
};

// The buffer table, indexed by buffer value, one element per buffer (the library checks the
// count). Read once, when an instance is built; later changes do not reach existing buffers.
//
// Byte limit of each buffer: 262144 and 8192 at load. adjustBufferSize() may replace both.
extern RIL_DOVIX_EXPORT int32_t haldebug_buf_size_array[2];
// Display name of each buffer: "General Buffer" and "Priority Buffer".
extern RIL_DOVIX_EXPORT const char* haldebug_buf_name_array[2];

// Applies the system property "persist.vendor.radio.haldebug.bufsize", a whole number of KiB from
// 1 to 65536, to both elements of haldebug_buf_size_array. An empty value or a number out of range
// changes nothing; a value that is not a number is reported to the radio log. Takes no lock.
RIL_DOVIX_EXPORT void adjustBufferSize();

// A named store of lines bounded by the sum of their lengths in bytes. A new line enters at the
// back; the oldest lines leave from the front until the total fits the limit again.
//
// Not thread-safe: the owner serialises every use (HalDebug holds the buffer's mutex).
// A moved-from Ringbuffer holds no lines and must only be destroyed.
class RIL_DOVIX_EXPORT Ringbuffer {
  public:
    // Starts empty with a limit of maxBytes bytes. Every limit, 0 included, is accepted.
    Ringbuffer(uint64_t maxBytes, const std::string& name);

    // Stores a copy of line, then evicts the oldest lines while the total exceeds the limit. An
    // empty line is ignored; a line longer than the limit is refused and reported to the radio log.
    void append(const std::string& line);

    // The stored lines, oldest first. The reference stays valid for the buffer's life and sees
    // later appends, so walk it only while appends are kept out.
    const std::list<std::string>& getData() const;

  private:
    friend class HalDebug;
    friend class ril_dovix::InstanceLife;
    friend struct ril_dovix::RecordLayout;

    // append() without the copy: links the one element of line into the buffer and moves the
    // lines it evicts to the end of *evicted, so that HalDebug::debug() can release them after it
    // unlocks. A refused line stays in line. Not exported.
    __attribute__((visibility("hidden"))) void appendElement(std::list<std::string>& line,
                                                             std::list<std::string>* evicted);
    // Releases every line; the end of the process-wide instance. Not exported.
    __attribute__((visibility("hidden"))) void releaseLines();

    std::list<std::string> data;
    uint64_t usedBytes;  // Sum of the lengths of the lines in data; at most maxBytes.
    uint64_t maxBytes;

  public:
    // The display name; read directly by HalDebug::dump().
    std::string name;
};

// The process-wide debug log: the buffers of the buffer table and one mutex per buffer.
class RIL_DOVIX_EXPORT HalDebug {
  public:
    // Returns the one process-wide instance, building it on the first call. Thread-safe; after
    // the first call it takes no lock.
    static HalDebug& getInstance();

    // Reads "persist.vendor.radio.haldebug"; the value "disable" clears fEnabled for good.
    // getInstance() runs it once through initFlag.
    static void initSingleton();

    // Builds the buffers from the buffer table after adjustBufferSize(), or none when fEnabled is
    // false. Prefer getInstance(): an instance built here is separate and reads the size property
    // again.
    HalDebug();

    HalDebug(const HalDebug&) = delete;
    HalDebug& operator=(const HalDebug&) = delete;

    // Records msg, stamped with the local time to the millisecond and the calling thread's id,
    // into the buffer selected by buffer. A null msg, HALDEBUG_BUF_NONE, recording switched off and
    // a value without a buffer drop the message silently. Thread-safe.
    // Throws what allocation throws (std::bad_alloc) when the line cannot be built; the message
    // is then not recorded, and the buffers and the calling thread's state are as before the call.
    void debug(const char* msg, kestro_haldebug_buffer_e buffer);

    // Writes every buffer to fd between its Begin and End banners, then fsync()s fd. Each failed
    // write is reported to the radio log and the dump goes on. Returns the fsync() result, 0 or -1.
    // The result speaks of the flush only, never of the text: a pipe or a socket cannot be flushed
    // (fsync() fails with EINVAL there), so a dump into one returns -1 after writing all of it.
    // Text is lost only where a write failed, and each such write has its report in the radio log.
    // Thread-safe; recording into the buffer being written waits until its section is done.
    // A dump into a pipe or a socket needs SIGPIPE ignored or blocked by the caller.
    int dump(int fd);

    // Whether recording is on. True at load; only initSingleton() clears it.
    static bool fEnabled;
    // Runs initSingleton() once per process.
    static std::once_flag initFlag;

  private:
    friend class ril_dovix::InstanceLife;
    friend struct ril_dovix::RecordLayout;

    // bufferLocks[v] guards the Ringbuffer stored in buffers under v.
    std::mutex bufferLocks[2];
    // Filled by the constructor and never changed after, so it is read without a lock.
    std::map<kestro_haldebug_buffer_e, Ringbuffer> buffers;
};
