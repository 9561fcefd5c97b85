/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The test's crash dumper.

#include "support/crash_dumper.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/crash_detail_stand_in.h"

namespace ril_dovix_test {
namespace {

// The child's exit status when it may not be traced.
constexpr int kNotTraceable = 77;
// The child's end of the pipe that says it may be stopped.
int gReadyFd = -1;

// A crash dumper copies at most this much of a detail; the library's are 8 KiB at most.
constexpr size_t kMaxDetailBytes = 64 * 1024;

// Copies size bytes from the child's address space into out with a single system call. A shorter
// copy, as when the range runs into an unmapped page, counts as a failure too.
bool ReadChild(pid_t pid, const void* address, size_t size, void* out) {
    struct iovec local = {out, size};
    struct iovec remote = {const_cast<void*>(address), size};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Writes failure only on an error, so details that read well afterwards leave an earlier failure
// in place. An oversized detail gives an empty string, a failed read gives size zero bytes.
std::string ReadChildBytes(pid_t pid, const void* address, size_t size, std::string* failure) {
    // The size comes from the child's memory, so it is checked before it decides how much to
    // allocate here.
    if (size > kMaxDetailBytes) {
        *failure = "a detail of " + std::to_string(size) + " bytes";
        return "";
    }
    std::string bytes(size, '\0');
    // An empty detail needs no read, so its address may be null.
    if (size > 0 && !ReadChild(pid, address, size, &bytes[0])) {
        *failure = std::string("cannot read the child's memory: ") + strerror(errno);
    }
    return bytes;
}

// Copies the whole table first, then follows its pointers. These are addresses in the child, so
// they are only handed to ReadChildBytes and never dereferenced here.
void ReadDetails(pid_t pid, CrashReport* report) {
    StandInCrashDetail table[kStandInDetailSlots];
    // The child is a fork of this process: the table is at the same address there.
    if (!ReadChild(pid, ril_dovix_stand_in_details, sizeof(table), table)) {
        report->failure = std::string("cannot read the child's table: ") + strerror(errno);
        return;
    }
    for (const StandInCrashDetail& slot : table) {
        if (!slot.in_use) continue;
        CrashedDetail detail;
        detail.name = ReadChildBytes(pid, slot.name, slot.name_size, &report->failure);
        detail.data = ReadChildBytes(pid, slot.data, slot.data_size, &report->failure);
        // Added even when its bytes could not be read: report->details keeps one entry per slot in
        // use, in table order.
        report->details.push_back(detail);
    }
}

std::string Now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    const size_t length = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    // Appends the nanoseconds where strftime ended, padded to nine digits: 5000000 ns becomes
    // ".005000000". The offset is fixed because gmtime_r gives UTC.
    snprintf(text + length, sizeof(text) - length, ".%09ld+0000", now.tv_nsec);
    return text;
}

// Waits for the traced child's next stop or end, at most kHangSeconds.
bool WaitTraced(pid_t pid, int* status) {
    // waitpid has no timeout, so it is polled: 30 * 1000 rounds with a sleep of 1 ms make up the
    // 30 s.
    for (int waited = 0; waited < kHangSeconds * 1000; ++waited) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid) return true;
        if (got < 0) return false;
        usleep(1000);
    }
    return false;
}

// SIGKILL ends even a child held in a trace stop, and the last waitpid reaps it. Call this only
// while the child is not yet reaped, and after its memory has been read.
void Finish(pid_t pid) {
    kill(pid, SIGKILL);
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    waitpid(pid, nullptr, 0);
}

// The octal value is not padded: with escapeAll a newline becomes \12, without it the newline
// stays. Byte 0xFF becomes \377 either way in the C locale.
std::string Escaped(const std::string& bytes, bool escapeAll) {
    std::string out;
    // Taken as unsigned char because isprint and isspace are undefined for negative values other
    // than EOF.
    for (unsigned char c : bytes) {
        if (isprint(c) || (!escapeAll && isspace(c))) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\%o", c);
            out += escape;
        }
    }
    return out;
}

// Protobuf's base 128 number, low seven bits first, with the top bit set on each byte but the
// last: 300 gives 0xAC 0x02.
void Varint(uint64_t value, std::string* out) {
    while (value >= 0x80) {
        out->push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<char>(value));
}

// A length-delimited field (wire type 2): tag, length, bytes. For field 21 the tag is 21 << 3 | 2
// = 170, written as 0xAA 0x01.
void Field(int number, const std::string& bytes, std::string* out) {
    Varint(static_cast<uint64_t>(number) << 3 | 2, out);
    Varint(bytes.size(), out);
    *out += bytes;
}

// A varint field, whose wire type 0 leaves the low three bits of the tag clear: field 5 has the
// tag 0x28.
void Number(int number, uint64_t value, std::string* out) {
    Varint(static_cast<uint64_t>(number) << 3, out);
    Varint(value, out);
}

}  // namespace

void ReadyToBeStopped() {
    const char ready = 1;
    if (gReadyFd >= 0 && write(gReadyFd, &ready, 1) != 1) _exit(4);
}

CrashReport CrashAndDump(const std::function<void()>& body, long stopAfterMicros) {
    CrashReport report;
    int ready[2];
    if (pipe(ready) != 0) {
        report.failure = "pipe failed";
        return report;
    }
    // Flushed before the fork, or the child would inherit buffered text and could print it a
    // second time.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        report.failure = "fork failed";
        return report;
    }
    if (pid == 0) {
        close(ready[0]);
        gReadyFd = ready[1];
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNotTraceable);
        // Holds the child until the parent has seen that it is traced; body starts only after the
        // parent's PTRACE_CONT.
        raise(SIGSTOP);
        body();
        _exit(0);
    }
    close(ready[1]);
    report.pid = pid;
    int status = 0;
    if (!WaitTraced(pid, &status)) {
        report.failure = "the child hung before it started";
        Finish(pid);
        return report;
    }
    // This child has ended and WaitTraced has reaped it, so there is nothing left for Finish.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotTraceable) {
        report.skipReason = "PTRACE_TRACEME is refused here";
        return report;
    }
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
        report.failure = "the child did not stop to be traced";
        Finish(pid);
        return report;
    }
    // Continues with no signal, which drops the SIGSTOP; passing it on would stop the child again.
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    if (stopAfterMicros >= 0) {
        // Signals that stop the child meanwhile (valgrind's own, say) are passed on to it.
        bool isReady = false;
        // The pipe and the child's stops are watched in the same loop, since a child left stopped
        // could not write its byte. 30 * 100 rounds of a 10 ms poll make up the 30 s.
        for (int waited = 0; !isReady && waited < kHangSeconds * 100; ++waited) {
            struct pollfd waiting = {ready[0], POLLIN, 0};
            isReady = poll(&waiting, 1, 10) == 1;
            if (waitpid(pid, &status, WNOHANG) == pid && WIFSTOPPED(status)) {
                ptrace(PTRACE_CONT, pid, nullptr,
                       reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
            }
        }
        if (!isReady) {
            report.failure = "the child never got ready to be stopped";
            close(ready[0]);
            Finish(pid);
            return report;
        }
        usleep(static_cast<useconds_t>(stopAfterMicros));
        // Arrives wherever the child happens to be; the loop below then handles it like a crash of
        // the child's own.
        kill(pid, SIGSEGV);
    }
    close(ready[0]);
    // Other signals pass through to the child; the crash signal stops it for good.
    for (;;) {
        if (!WaitTraced(pid, &status)) {
            report.failure = "the child hung";
            break;
        }
        if (!WIFSTOPPED(status)) {
            report.failure = "the child ended without a crash";
            return report;
        }
        const int signal = WSTOPSIG(status);
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT || signal == SIGILL) {
            report.signal = signal;
            report.timestamp = Now();
            // The child is still held at the signal, before its delivery, so the table cannot
            // change during the read and no handler in the child has run for it.
            ReadDetails(pid, &report);
            break;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    Finish(pid);
    return report;
}

std::string TombstoneText(const CrashReport& report, bool escapeAll) {
    std::string text = "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n";
    text += "Build fingerprint: 'host/ril_dovix_test/host:15/TEST/1:eng/test-keys'\n";
    text += "Revision: '0'\n";
    text += "ABI: 'x86_64'\n";
    text += "Timestamp: " + report.timestamp + "\n";
    text += "Cmdline: /vendor/bin/hw/radio-service\n";
    const std::string pid = std::to_string(report.pid);
    text += "pid: " + pid + ", tid: " + pid + ", name: radio-service  >>> " +
            "/vendor/bin/hw/radio-service <<<\n";
    text += "uid: 1001\n";
    text += "signal " + std::to_string(report.signal) + " (SIGSEGV), code 1 (SEGV_MAPERR), " +
            "fault addr 0x0\n";
    for (const CrashedDetail& detail : report.details) {
        text += "Extra crash detail: " + Escaped(detail.name, escapeAll) + ": '" +
                Escaped(detail.data, escapeAll) + "'\n";
    }
    text += "\nbacktrace:\n      #00 pc 0000000000001234  /vendor/bin/hw/radio-service\n";
    return text;
}

std::string TombstoneProto(const CrashReport& report) {
    std::string out;
    Field(2, "host/ril_dovix_test/host:15/TEST/1:eng/test-keys", &out);
    Field(4, report.timestamp, &out);
    Number(5, static_cast<uint64_t>(report.pid), &out);
    Number(6, static_cast<uint64_t>(report.pid), &out);
    for (const CrashedDetail& detail : report.details) {
        // Built apart because its length must precede it in field 21. Name "a" and data "bc" make
        // 7 bytes, 0A 01 61 12 02 62 63, which follow AA 01 07. The bytes go in raw, without the
        // escaping of the text form.
        std::string message;
        Field(1, detail.name, &message);
        Field(2, detail.data, &message);
        Field(21, message, &out);
    }
    return out;
}

}  // namespace ril_dovix_test
