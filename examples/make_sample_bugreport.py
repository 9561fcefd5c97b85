#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Writes a sample bugreport zip from two runs of the demo, for trying the report tool.

usage: examples/make_sample_bugreport.py [--demo PATH] [--out PATH]

  --demo PATH  the demo program (default: build/demo/examples/ril_dovix_demo, else
               build/default/examples/ril_dovix_demo; build it with
               `cmake --workflow --preset demo`)
  --out PATH   the zip to write (default: sample/bugreport.zip; its folder is created)

The zip is laid out as dumpstate lays out a bugreport of a phone with two SIM slots:
version.txt, main_entry.txt naming the main text, and the main text
bugreport-sample-SAMPLE.261230.001-<date>.txt. The main text holds dumpstate's header, a
"------ RADIO LOG (logcat -b radio ...) ------" section in threadtime layout with a uid column,
and a "------ DUMPSYS ... ------" section with dumpsys's output of three services, each framed by
a line of 79 dashes, "DUMP OF SERVICE NAME:" and its duration line:

  SurfaceFlinger                                   text that holds no dump
  android.hardware.radio.modem.IRadioModem/slot1   the demo on examples/sample_messages.txt with
                                                   buffers of 1 KiB (oldest lines evicted, the
                                                   oversized line dropped)
  android.hardware.radio.modem.IRadioModem/slot2   the demo's load of 4 threads x 5000 messages

The radio log holds the demo's own report of the oversized line (as the library's log writes it
to the radio log on a device, tag RIL) and one line of the framework's, stamped at the time of
slot 1's first record. The stamps and thread ids are those of the run, so two runs differ.
Exit status: 0 written; 1 the demo failed or is missing.
"""

import argparse
import datetime
import os
import re
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMOS = ("build/demo/examples/ril_dovix_demo", "build/default/examples/ril_dovix_demo")
SLOT1 = b"android.hardware.radio.modem.IRadioModem/slot1"
SLOT2 = b"android.hardware.radio.modem.IRadioModem/slot2"
RECORD_RE = re.compile(rb"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(\d+)\] ", re.M)
REPORT_RE = re.compile(rb"^E/RIL: (.*)$", re.M)


def run_demo(demo, args, stdin=None):
    """Runs the demo with --out into a temporary file; returns (dump, standard error)."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "dump.txt")
        with open(stdin or os.devnull, "rb") as source:
            done = subprocess.run([demo] + args + ["--out", out], stdin=source,
                                  stderr=subprocess.PIPE, check=False)
        if done.returncode != 0:
            sys.stderr.buffer.write(done.stderr)
            raise SystemExit("make_sample_bugreport: %s exited with %d" % (demo, done.returncode))
        with open(out, "rb") as dump:
            return dump.read(), done.stderr


def service(name, output, seconds, ending):
    """dumpsys's output of one service among several."""
    return (b"-" * 79 + b"\nDUMP OF SERVICE %s:\n" % name + output +
            b"--------- %.3fs was the duration of dumpsys %s, ending at: %s\n"
            % (seconds, name, ending))


def dumpstate_section(title, name, body):
    return (b"------ %s ------\n" % title + body +
            b"------ 0.050s was the duration of '%s' ------\n" % name)


def logcat_line(stamp, pid, tid, priority, tag, message):
    """One line of `logcat -v threadtime -v printable -v uid`, without the year."""
    return b"%s  radio %5d %5d %s %-8s: %s\n" % (stamp[5:], pid, tid, priority, tag, message)


def main():
    parser = argparse.ArgumentParser(description="Writes a sample bugreport zip from the demo.")
    parser.add_argument("--demo", help="the demo program")
    parser.add_argument("--out", default="sample/bugreport.zip", help="the zip to write")
    options = parser.parse_args()

    demo = options.demo
    if demo is None:
        found = [path for path in (os.path.join(ROOT, d) for d in DEMOS) if os.access(path, os.X_OK)]
        if not found:
            sys.stderr.write("make_sample_bugreport: no demo in %s; build it with "
                             "`cmake --workflow --preset demo`\n" % " or ".join(DEMOS))
            return 1
        demo = found[0]

    slot1, reports = run_demo(demo, ["--set", "persist.vendor.radio.haldebug.bufsize=1"],
                              os.path.join(ROOT, "examples", "sample_messages.txt"))
    slot2, _ = run_demo(demo, ["--threads", "4", "--count", "5000"])

    first = RECORD_RE.search(slot1)
    if first is None:
        sys.stderr.write("make_sample_bugreport: the demo's dump holds no record\n")
        return 1
    stamp, tid = first.group(1), int(first.group(2))
    radio_log = b"--------- beginning of radio\n"
    radio_log += logcat_line(stamp, 1001, 1001, b"D", b"RILJ", b"[0001]> RADIO_POWER on")
    for report in REPORT_RE.findall(reports):
        radio_log += logcat_line(stamp, tid, tid, b"E", b"RIL", report)

    now = datetime.datetime.now()
    when = now.strftime("%Y-%m-%d %H:%M:%S").encode()
    ending = (now + datetime.timedelta(seconds=1)).strftime("%Y-%m-%d %H:%M:%S").encode()
    main_name = "bugreport-sample-SAMPLE.261230.001-%s.txt" % now.strftime("%Y-%m-%d-%H-%M-%S")
    text = (b"=" * 56 + b"\n== dumpstate: %s\n" % when + b"=" * 56 + b"\n\n"
            b"Build: SAMPLE.261230.001\nBugreport format version: 2.0\n\n" +
            dumpstate_section(b"RADIO LOG (logcat -b radio -v threadtime -v printable -v uid "
                              b"-d *:v)", b"RADIO LOG", radio_log) +
            dumpstate_section(b"DUMPSYS (/system/bin/dumpsys)", b"DUMPSYS",
                              service(b"SurfaceFlinger", b"Display 0 HWC layers:\n", 0.002,
                                      ending) +
                              service(SLOT1, slot1, 0.004, ending) +
                              service(SLOT2, slot2, 0.004, ending)))

    folder = os.path.dirname(options.out)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(options.out, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("version.txt", b"2.0")
        archive.writestr("main_entry.txt", main_name.encode())
        archive.writestr(main_name, text)
    print("%s: %s, from %s" % (options.out, main_name, demo))
    return 0


if __name__ == "__main__":
    sys.exit(main())
