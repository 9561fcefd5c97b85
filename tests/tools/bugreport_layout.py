# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Bugreports built to the layout that dumpstate writes on Android 14: the main text with its
"------ NAME ------" sections, dumpsys's framing of each service's output (a line of 79 dashes,
"DUMP OF SERVICE", the timeout line, the duration line), the radio log in the threadtime layouts
of logcat, and the zip with its main entry, lshal-debug/ entries and dumpstate_board.txt."""

import io
import zipfile

BEGIN = b"========== Haldebug Begin Dump %s ==========\n"
END = b"========== Haldebug End Dump %s ==========\n"
GENERAL = b"General Buffer"
PRIORITY = b"Priority Buffer"
SEPARATOR = b"-" * 79 + b"\n"
ENDING = b"2026-12-30 10:06:01"


def line(stamp, tid, message):
    return b"%s [%d] %s\n" % (stamp.encode(), tid, message)


def section(name, *lines):
    return BEGIN % name + b"".join(lines) + END % name


def dump(general=(), priority=()):
    return section(GENERAL, *general) + section(PRIORITY, *priority)


def header():
    return (b"========================================================\n"
            b"== dumpstate: 2026-12-30 10:06:00\n"
            b"========================================================\n\n"
            b"Build: TEST.261230.001\nBugreport format version: 2.0\n\n")


def dumpstate_section(title, body, name=None):
    """One of dumpstate's sections: its header, the command's output, its duration line."""
    name = title.split(b" (")[0] if name is None else name
    return (b"------ %s ------\n" % title + body +
            b"------ 0.050s was the duration of '%s' ------\n" % name)


def service(name, output, priority=b"", timed_out=False, seconds=0.004):
    """dumpsys's output of one service among several. A service that does not finish in time is
    cut: dumpsys ends the line it was in and says so."""
    text = SEPARATOR + b"DUMP OF SERVICE %s%s:\n" % (priority + b" " if priority else b"", name)
    text += output
    if timed_out:
        text += b"\n*** SERVICE '%s' DUMP TIMEOUT (10000ms) EXPIRED ***\n\n" % name
    return text + (b"--------- %.3fs was the duration of dumpsys %s, ending at: %s\n"
                   % (seconds, name, ENDING))


def dumpsys(*services, priority=None):
    title = b"DUMPSYS" if priority is None else b"DUMPSYS " + priority
    return dumpstate_section(title + b" (/system/bin/dumpsys)", b"".join(services), title)


def radio_log(*lines, options=b"-v threadtime -v printable -v uid"):
    return dumpstate_section(b"RADIO LOG (logcat -b radio %s -d *:v)" % options,
                             b"--------- beginning of radio\n" + b"".join(lines))


def zipped(entries):
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return stream.getvalue()


MAIN_ENTRY = "bugreport-device-TEST.261230.001-2026-12-30-10-06-00.txt"


def bugreport_zip(main, others=(), main_name=MAIN_ENTRY):
    """A bugreport zip: its version and main_entry.txt, the main text, then others."""
    return zipped([("version.txt", b"2.0"), ("main_entry.txt", main_name.encode()),
                   (main_name, main)] + list(others))
