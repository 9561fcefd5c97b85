#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Writes the inputs of bench/report_memory.sh.

  bugreport OUT MIB    a bugreport text of about MIB MiB that holds one small dump: a system log
                       in threadtime layout, then dumpsys's output of many services, the radio
                       HAL's among them, then the system properties
  zip OUT TEXT         a bugreport zip whose main entry is the text file TEXT
  dumps OUT MIB        a dump whose two buffers hold MIB MiB each, from 8 threads
  radiolog OUT MIB     a bugreport text whose radio log is about MIB MiB, with one small dump
  longline OUT MIB     a small bugreport zip whose dump holds one line of MIB MiB, more than
                       any buffer holds
"""

import os
import random
import sys
import zipfile

BLOCK_LINES = 40000  # about 4 MiB of log, written again and again with a new section name
ENTRY = "bugreport-device-BENCH.261230.001-2026-12-30-10-06-00.txt"


def log_block(rng):
    tags = ["ActivityManager", "WifiService", "RILJ", "SurfaceFlinger", "PowerManager", "chatty"]
    return "".join(
        "12-30 %02d:%02d:%02d.%03d %5d %5d %s %-8s: event %d value 0x%08x state %s\n"
        % (rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.randrange(1000),
           rng.randrange(1, 32768), rng.randrange(1, 32768), rng.choice("VDIWE"),
           rng.choice(tags), i, rng.getrandbits(32), rng.choice(["on", "off", "idle"]))
        for i in range(BLOCK_LINES)).encode()


def service(name, output):
    return (b"-" * 79 + b"\nDUMP OF SERVICE %s:\n" % name + output +
            b"--------- 0.004s was the duration of dumpsys %s, ending at: 2026-12-30 10:06:01\n"
            % name)


def small_dump():
    lines = b"".join(b"2026-12-30 10:00:%02d.%03d [%d] RIL request %d\n"
                     % (i // 1000 % 60, i % 1000, 1250 + i % 4, i) for i in range(2000))
    return (b"========== Haldebug Begin Dump General Buffer ==========\n" + lines +
            b"========== Haldebug End Dump General Buffer ==========\n"
            b"========== Haldebug Begin Dump Priority Buffer ==========\n"
            b"========== Haldebug End Dump Priority Buffer ==========\n")


def write_bugreport(path, mib):
    rng = random.Random(1)
    block = log_block(rng)
    blocks = max(2, mib * (1 << 20) // len(block))
    with open(path, "wb") as out:
        out.write(b"=" * 56 + b"\n== dumpstate: 2026-12-30 10:06:00\n" + b"=" * 56 + b"\n")
        out.write(b"------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n")
        for _ in range(blocks // 2):
            out.write(block)
        out.write(b"------ 9.000s was the duration of 'SYSTEM LOG' ------\n")
        out.write(b"------ DUMPSYS (/system/bin/dumpsys) ------\n")
        services = blocks - blocks // 2
        for number in range(services):
            out.write(service(b"service%d" % number, block))
            if number == services // 2:
                out.write(service(b"android.hardware.radio.modem.IRadioModem/slot1",
                                  small_dump()))
        out.write(b"------ 20.000s was the duration of 'DUMPSYS' ------\n")
        out.write(b"------ SYSTEM PROPERTIES (getprop) ------\n[ro.build.type]: [user]\n"
                  b"------ 0.050s was the duration of 'SYSTEM PROPERTIES' ------\n")


def write_zip(path, text):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main_entry.txt", ENTRY)
        with open(text, "rb") as source, archive.open(ENTRY, "w", force_zip64=True) as entry:
            while True:
                chunk = source.read(1 << 20)
                if not chunk:
                    break
                entry.write(chunk)
        archive.writestr("lshal-debug/android.hardware.radio@1.6::IRadio_slot1.txt",
                         small_dump())


def write_dumps(path, mib):
    limit = mib * (1 << 20)
    with open(path, "wb") as out:
        for name in (b"General Buffer", b"Priority Buffer"):
            out.write(b"========== Haldebug Begin Dump %s ==========\n" % name)
            size, i = 0, 0
            while True:
                text = (b"2026-12-30 %02d:%02d:%02d.%03d [%d] %s message %d with some payload "
                        b"0x%08x\n" % (i // 3600000 % 24, i // 60000 % 60, i // 1000 % 60,
                                       i % 1000, 1250 + i % 8, name[:1], i, i * 2654435761 %
                                       (1 << 32)))
                if size + len(text) > limit:
                    break
                out.write(text)
                size += len(text)
                i += 1
            out.write(b"========== Haldebug End Dump %s ==========\n" % name)


def write_radio_log(path, mib):
    rng = random.Random(2)
    # In time order, as logcat writes it: the stamps of log_block's lines, sorted.
    block = b"".join(sorted(log_block(rng).splitlines(True)))
    with open(path, "wb") as out:
        out.write(b"=" * 56 + b"\n== dumpstate: 2026-12-30 10:06:00\n" + b"=" * 56 + b"\n")
        out.write(b"------ RADIO LOG (logcat -b radio -v threadtime -v printable -v uid -d *:v) "
                  b"------\n--------- beginning of radio\n")
        for _ in range(max(1, mib * (1 << 20) // len(block))):
            out.write(block)
        out.write(b"------ 9.000s was the duration of 'RADIO LOG' ------\n")
        out.write(service(b"android.hardware.radio.modem.IRadioModem/slot1", small_dump()))


def write_long_line(path, mib):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("main_entry.txt", ENTRY)
        with archive.open(ENTRY, "w", force_zip64=True) as entry:
            entry.write(b"========== Haldebug Begin Dump General Buffer ==========\n"
                        b"2026-12-30 10:00:00.000 [1250] ")
            block = b"a" * (1 << 20)
            for _ in range(mib):
                entry.write(block)
            entry.write(b"\n========== Haldebug End Dump General Buffer ==========\n")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("bugreport", "zip", "dumps", "radiolog", "longline"):
        sys.stderr.write(__doc__)
        return 2
    kind, out, what = argv[1:]
    if kind == "bugreport":
        write_bugreport(out, int(what))
    elif kind == "zip":
        write_zip(out, what)
    elif kind == "dumps":
        write_dumps(out, int(what))
    elif kind == "radiolog":
        write_radio_log(out, int(what))
    else:
        write_long_line(out, int(what))
    print("%s: %.1f MiB" % (out, os.path.getsize(out) / (1 << 20)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
