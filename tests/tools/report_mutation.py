#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Mutation run of the report tool: bugreports and dumps (text and zip) damaged at random —
bytes flipped, cut, repeated, torn out, framing lines, banners and stamps put in anywhere, long
lines, CRLF, a zip's headers — each read by one command with a limit on its time and memory.
None may end in a traceback, a signal, a hang, running out of memory or an exit status
other than 0, 1 or 2; any but 0 comes with a sentence.

  report_mutation.py [--runs N] [--seed S] [--jobs J] [--tool PATH]

Prints the counts; exit status 1 when a run failed, with its seed and input kept.
"""

import argparse
import concurrent.futures
import io
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "ril_dovix_report.py")
sys.path.insert(0, HERE)
from bugreport_layout import (BEGIN, END, GENERAL, PRIORITY, SEPARATOR,  # noqa: E402
                              bugreport_zip, dump, dumpstate_section, dumpsys, header, line,
                              radio_log, section, service)

TIME_LIMIT_S = 30
MEMORY_LIMIT = 1 << 30
PIECES = [BEGIN % GENERAL, END % GENERAL, BEGIN % PRIORITY, END % PRIORITY, SEPARATOR,
          b"DUMP OF SERVICE radio:\n", b"------ RADIO LOG (logcat -b radio -v threadtime) ------\n",
          b"*** SERVICE 'radio' DUMP TIMEOUT (10000ms) EXPIRED ***\n",
          b"--------- 0.004s was the duration of dumpsys radio, ending at: x\n",
          b"------ 0.1s was the duration of 'X' ------\n", b"2026-12-30 10:00:00.000 [1] ",
          b"9999-99-99 99:99:99.999 [99999999999999999999] ", b"12-30 10:00:00.500  1  2 D T: x\n",
          b"         99999999999999.999  1  2 D T: x\n", b"\r\n", b"\xef\xbb\xbf", b"\0", b"\n",
          b"========== Haldebug ", b"PK\x03\x04", b"\x7fELF\x02\x01\x01" + b"\0" * 9 + b"\x04\0"]


def seeds():
    """(name, bytes) of well-formed inputs to damage."""
    records = [line("2026-12-30 10:00:%02d.%03d" % (i % 60, i), i % 3,
                    b"message %d\n  continued" % i if i % 4 == 0 else b"m%d" % i)
               for i in range(40)]
    framed = [line("2026-12-30 10:00:01.000", 2, b"a\n------ Cell Info ------\nDUMP OF SERVICE "
                   b"modem:\n" + SEPARATOR + b"x")]
    main = (header() + radio_log(b"12-30 10:00:00.200  radio  1001  1250 D RILJ    : on\n",
                                 b"12-30 10:00:01.200  1001  1250 E RILJ    : off\n") +
            dumpsys(service(b"SurfaceFlinger", b"layers\n"),
                    service(b"android.hardware.radio.modem.IRadioModem/slot1",
                            dump(records[:20], records[20:30])),
                    service(b"radio/slot2", BEGIN % GENERAL + records[30] + records[31],
                            timed_out=True),
                    service(b"wifi", b"on\n" + records[32])) +
            dumpstate_section(b"SYSTEM PROPERTIES (getprop)", b"[x]: [1]\n"))
    return [
        ("dump", dump(records, framed)),
        ("bugreport", main),
        ("crlf", main.replace(b"\n", b"\r\n")),
        ("zip", bugreport_zip(main, [
            ("lshal-debug/android.hardware.radio@1.6::IRadio_slot1.txt", dump(records[:5])),
            ("dumpstate_board.txt", b"board\n" + dump(priority=records[5:8]))])),
        ("sections", section(b"Odd", *records[:3]) + section(GENERAL) + b"tail"),
    ]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 8))):
        kind = rng.randrange(9)
        at = rng.randrange(len(data) + 1)
        if kind == 0:
            for _ in range(rng.randrange(1, 20)):
                if data:
                    data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1:
            data[at:at] = rng.choice(PIECES)
        elif kind == 2:
            del data[at:at + rng.randrange(1, 200)]
        elif kind == 3:
            del data[at:]
        elif kind == 4:
            piece = data[at:at + rng.randrange(1, 2000)]
            data[at:at] = piece * rng.randrange(1, 5)
        elif kind == 5:
            data[at:at] = bytes([rng.randrange(256)]) * rng.choice((100, 70000, 1 << 20))
        elif kind == 6:
            data[at:at + 500] = bytes(data[at:at + 500]).replace(b"\n", b"\r\n")
        elif kind == 7:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64)))
        else:
            data[at:at] = b"\n".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 10)))
    return bytes(data)


def mutated_zip(rng, data):
    """A zip whose entries were damaged and zipped again, or whose own bytes were."""
    if rng.random() < 0.5:
        return mutate(rng, data)
    archive = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for name in archive.namelist():
            body = archive.read(name)
            target.writestr(name, mutate(rng, body) if rng.random() < 0.6 else body)
    return out.getvalue()


COMMANDS = [["summary", "--json"], ["summary", "--horizon", "10m"], ["extract"],
            ["merge", "--logcat"], ["merge"], ["merge", "--dump", "2"]]


def limits():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def one_run(number, seed, work, python, tool):
    rng = random.Random("%d/%d" % (seed, number))
    name, data = rng.choice(seeds())
    data = mutated_zip(rng, data) if name == "zip" else mutate(rng, data)
    folder = os.path.join(work, "run%d" % number)
    os.mkdir(folder)
    path = os.path.join(folder, "input")
    with open(path, "wb") as out:
        out.write(data)
    command = list(rng.choice(COMMANDS))
    piped = rng.random() < 0.2
    command.insert(1, "-" if piped else path)
    if command[0] == "extract":
        command += ["--out", os.path.join(folder, "out")]
    try:
        result = subprocess.run([python, tool] + command, input=data if piped else None,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=limits, timeout=TIME_LIMIT_S)
    except subprocess.TimeoutExpired:
        return number, name, command, "no end within %d s" % TIME_LIMIT_S, folder
    stderr = result.stderr
    problem = None
    if result.returncode < 0:
        problem = "signal %d" % -result.returncode
    elif result.returncode not in (0, 1, 2):
        problem = "exit %d" % result.returncode
    elif b"Traceback" in stderr or b"out of memory" in stderr:
        problem = "stderr: %s" % stderr[-2000:].decode("utf-8", "replace")
    elif result.returncode != 0 and not stderr.strip():
        problem = "exit %d without a sentence" % result.returncode
    if problem is None:
        shutil.rmtree(folder, ignore_errors=True)
    return number, name, command, problem, folder


def run(runs, seed, jobs, python=sys.executable, log=print, tool=TOOL):
    work = tempfile.mkdtemp(prefix="ril_dovix_report_mutation.")
    failures = 0
    counts = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for number, name, command, problem, folder in pool.map(
                lambda n: one_run(n, seed, work, python, tool), range(runs)):
            counts[name] = counts.get(name, 0) + 1
            if problem is not None:
                failures += 1
                log("run %d (seed %d, %s, %s): %s; input kept in %s"
                    % (number, seed, name, " ".join(command[:1] + command[2:]), problem,
                       folder))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return failures, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--tool", default=TOOL, help="another report tool to run")
    args = parser.parse_args()
    failures, counts = run(args.runs, args.seed, args.jobs, tool=args.tool)
    print("mutation run: %d runs (%s), %d failed" % (
        args.runs, ", ".join("%s %d" % item for item in sorted(counts.items())), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
