#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Round trip of the report tool: random messages recorded by the library itself (loaded here
with ctypes), dumped, put into generated bugreports (text and zip, among other services'
output, timeouts, the radio log and dumpstate's sections), and read back by `extract`, whose
files must hold each dump's sections byte for byte.

Messages hold any bytes but NUL: inner newlines, lines like the bugreport's framing, CR, stamps,
short and long. Not the library's own banners, which no reader can tell from the dump's.

  round_trip.py [--bugreports N] [--seed S] [--lib PATH]

Prints the counts; exit status 1 at the first difference, with the seed to repeat it.
"""

import argparse
import contextlib
import ctypes
import io
import os
import random
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import ril_dovix_report  # noqa: E402
from bugreport_layout import (BEGIN, END, GENERAL, PRIORITY, SEPARATOR,  # noqa: E402
                              bugreport_zip, dumpstate_section, dumpsys, header, radio_log,
                              service)

BUFSIZE_KIB = 256
LONGEST_MESSAGE = 200000
FRAMING_LINES = [
    b"------ Cell Info ------", b"DUMP OF SERVICE modem:", b"DUMP OF SERVICE CRITICAL radio:",
    SEPARATOR.rstrip(b"\n"), b"*** SERVICE 'radio' DUMP TIMEOUT (10000ms) EXPIRED ***",
    b"--------- 0.004s was the duration of dumpsys radio, ending at: 2026-12-30 10:06:01",
    b"------ 0.050s was the duration of 'RADIO LOG' ------", b"--------- beginning of radio",
    b"------ RADIO LOG (logcat -b radio -v threadtime -d *:v) ------",
    b"12-30 10:00:00.500  1001  1250 D RILJ    : a logcat line", b"", b"\r",
    b"2026-12-30 10:00:00.000 [17] a stamp at a line's start",
    b"========================================================", b"== dumpstate: x",
]


class Library:
    """libril_dovix through ctypes: HalDebug::getInstance(), debug(), dump()."""

    def __init__(self, path):
        folder = os.path.dirname(path)
        host = ctypes.CDLL(os.path.join(folder, "libril_dovix_host.so"), ctypes.RTLD_GLOBAL)
        host.property_set(b"persist.vendor.radio.haldebug.bufsize", b"%d" % BUFSIZE_KIB)
        self.lib = ctypes.CDLL(path)
        get = self.lib._ZN8HalDebug11getInstanceEv
        get.restype = ctypes.c_void_p
        self.instance = ctypes.c_void_p(get())
        self.debug_ = self.lib._ZN8HalDebug5debugEPKc24kestro_haldebug_buffer_e
        self.debug_.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32]
        self.dump_ = self.lib._ZN8HalDebug4dumpEi
        self.dump_.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.dump_.restype = ctypes.c_int

    def debug(self, message, buffer):
        self.debug_(self.instance, message, buffer)

    def dump(self):
        with tempfile.TemporaryFile() as out:
            self.dump_(self.instance, out.fileno())
            out.seek(0)
            return out.read()


def find_library():
    for folder in ("build/default", "build/asan", "build"):
        path = os.path.join(HERE, "..", "..", folder, "libril_dovix.so")
        if os.path.exists(path):
            return os.path.abspath(path)
    return None


def random_message(rng):
    """Any bytes but NUL, and no banner of the library's."""
    parts = []
    for _ in range(rng.choice((1, 1, 1, 2, 3, 6))):
        kind = rng.random()
        if kind < 0.35:
            parts.append(rng.choice(FRAMING_LINES))
        elif kind < 0.97:
            length = rng.choice((0, 1, 5, 20, 80, 300))
            parts.append(bytes(rng.randrange(1, 256) for _ in range(length)))
        else:
            parts.append(bytes([rng.randrange(1, 256)]) * rng.choice((5000, 100000, 200000)))
    joiner = rng.choice((b"\n", b"\n", b"\r\n", b" "))
    message = joiner.join(parts) + rng.choice((b"", b"", b"\n", b"\r"))
    message = message.replace(b"\x00", b"0").replace(b"========== Haldebug ", b"== Haldebug ")
    # What the buffer can hold: a longer message the library drops, and says so.
    return message[:LONGEST_MESSAGE] or b"x"


def sections_of(dump):
    """The two sections' bodies of a dump the library wrote: its banners, in the order the
    library writes them, found from the ends."""
    begin_g, end_g = BEGIN % GENERAL, END % GENERAL
    begin_p, end_p = BEGIN % PRIORITY, END % PRIORITY
    assert dump.startswith(begin_g) and dump.endswith(end_p), dump[:200]
    middle = dump.rindex(end_g + begin_p)
    return [dump[len(begin_g):middle], dump[middle + len(end_g + begin_p):-len(end_p)]]


def other_output(rng):
    return b"".join(rng.choice(FRAMING_LINES[3:] + [b"state: on", b"Display 0", b"x" * 200]) +
                    b"\n" for _ in range(rng.randrange(6)))


def bugreport(rng, dumps):
    """A bugreport holding dumps in their order: each as a radio service's output in dumpsys,
    among others (one cut by its timeout), or, in a zip, in lshal-debug/ or dumpstate_board.txt.
    Returns (data, kind)."""
    zipped = rng.random() < 0.4
    main_dumps = dumps if not zipped else dumps[:rng.randrange(len(dumps) + 1)]
    services = [service(b"SurfaceFlinger", other_output(rng))]
    for number, dump in enumerate(main_dumps):
        if rng.random() < 0.3:
            services.append(service(b"wifi", other_output(rng), timed_out=True))
        name = b"android.hardware.radio.modem.IRadioModem/slot%d" % (number + 1)
        services.append(service(name, other_output(rng) + dump + other_output(rng),
                                priority=rng.choice((b"", b"CRITICAL"))))
    main = (header() + radio_log(b"12-30 10:00:00.200  radio  1001  1250 D RILJ    : on\n") +
            dumpsys(*services) +
            dumpstate_section(b"SYSTEM PROPERTIES (getprop)", b"[ro.x]: [1]\n"))
    if not zipped:
        return main, "text"
    rest = dumps[len(main_dumps):]
    others = []
    board = rest.pop() if rest and rng.random() < 0.5 else None
    for number, dump in enumerate(rest):
        others.append(("lshal-debug/android.hardware.radio@1.6::IRadio_slot%02d.txt" % number,
                       dump))
    if board is not None:
        others.append(("dumpstate_board.txt", other_output(rng) + board))
    rng.shuffle(others)
    return bugreport_zip(main, others), "zip"


GLUE_RE = re.compile(rb"(?<!\n)(?<!\A)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[-?\d+\] ")


def extract(path, out):
    stdout, stderr = io.TextIOWrapper(io.BytesIO()), io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
        status = ril_dovix_report.main(["extract", path, "--out", out])
    return status, stderr.getvalue()


def run(bugreports, seed, library, log=print):
    rng = random.Random(seed)
    counts = {"bugreports": 0, "text": 0, "zip": 0, "dumps": 0, "messages": 0, "bytes": 0}
    work = tempfile.mkdtemp(prefix="ril_dovix_round_trip.")
    try:
        for number in range(bugreports):
            dumps = []
            for _ in range(rng.choice((1, 1, 2, 3, 4))):
                for _ in range(rng.randrange(1, 12)):
                    library.debug(random_message(rng), rng.choice((0, 0, 1)))
                    counts["messages"] += 1
                dumps.append(library.dump())
            data, kind = bugreport(rng, dumps)
            path = os.path.join(work, "bugreport.%s" % ("zip" if kind == "zip" else "txt"))
            with open(path, "wb") as out:
                out.write(data)
            out_dir = os.path.join(work, "out")
            shutil.rmtree(out_dir, ignore_errors=True)
            status, stderr = extract(path, out_dir)
            glued = any(GLUE_RE.search(dump) for dump in dumps)
            where = "seed %d, bugreport %d (%s)" % (seed, number, kind)
            if status != 0 and not (status == 1 and glued):
                log("%s: extract exit %d: %s" % (where, status, stderr[:2000]))
                return 1, counts
            for index, dump in enumerate(dumps, 1):
                for name, body in zip(("general", "priority"), sections_of(dump)):
                    file_name = os.path.join(out_dir, "%d-%s-buffer.txt" % (index, name))
                    try:
                        with open(file_name, "rb") as extracted:
                            got = extracted.read()
                    except OSError as error:
                        log("%s: %s" % (where, error))
                        return 1, counts
                    if got != body:
                        log("%s: dump %d, %s differs: %d bytes, expected %d; stderr: %s"
                            % (where, index, name, len(got), len(body), stderr[:2000]))
                        return 1, counts
                    counts["bytes"] += len(body)
            if len(os.listdir(out_dir)) != 2 * len(dumps):
                log("%s: %d files for %d dumps" % (where, len(os.listdir(out_dir)), len(dumps)))
                return 1, counts
            counts["bugreports"] += 1
            counts[kind] += 1
            counts["dumps"] += len(dumps)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bugreports", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--lib", default=find_library())
    args = parser.parse_args()
    if args.lib is None:
        sys.exit("round_trip.py: no libril_dovix.so in build/default: build it, or --lib PATH")
    status, counts = run(args.bugreports, args.seed, Library(args.lib))
    print("round trip: %(bugreports)d bugreports (%(text)d text, %(zip)d zip), %(dumps)d "
          "dumps, %(messages)d messages, %(bytes)d bytes read back" % counts)
    return status


if __name__ == "__main__":
    sys.exit(main())
