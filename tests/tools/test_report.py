# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Tests of tools/ril_dovix_report.py, run as a program: on dumps that the demo writes
(RIL_DOVIX_DEMO names it) and on small bugreports built here."""

import calendar
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

import logprint
from bugreport_layout import (BEGIN, END, GENERAL, MAIN_ENTRY, PRIORITY, SEPARATOR,
                              bugreport_zip, dump, dumpstate_section, dumpsys, header, line,
                              radio_log, section, service, zipped)

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "ril_dovix_report.py")
EXAMPLES = os.path.join(HERE, "..", "..", "examples")


def run(args, stdin=b"", python=sys.executable, prelude=None):
    """Runs the tool; prelude is Python run first in its process (to hide a module)."""
    if prelude is None:
        command = [python, TOOL] + list(args)
    else:
        command = [python, "-c", "import runpy, sys; %s; sys.argv = sys.argv[1:]; "
                   "runpy.run_path(sys.argv[0], run_name='__main__')" % prelude, TOOL] + args
    return subprocess.run(command, input=stdin, capture_output=True, timeout=60)


def bodies(text):
    """Independent reading of a well-formed dump: [(name, body)] from the banner lines."""
    found = re.findall(rb"^========== Haldebug Begin Dump (.*) ==========\n(.*?)"
                       rb"^========== Haldebug End Dump \1 ==========\n", text, re.S | re.M)
    return found


def summary_json(path_or_dash, stdin=b"", extra=()):
    result = run(["summary", path_or_dash, "--json"] + list(extra), stdin=stdin)
    return result, json.loads(result.stdout) if result.stdout else None


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ril_dovix_report_test.")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def assert_merges(self, path, cases, status):
        """cases: (what, arguments of merge, the lines it prints)."""
        for what, args, expected in cases:
            with self.subTest(what):
                result = run(["merge", path] + args)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertEqual(expected, result.stdout.splitlines())


def demo_dump(directory, name, args, stdin=b""):
    demo = os.environ.get("RIL_DOVIX_DEMO")
    if not demo:
        raise unittest.SkipTest("RIL_DOVIX_DEMO names no demo program (ctest sets it)")
    path = os.path.join(directory, name)
    subprocess.run([demo] + args + ["--out", path], input=stdin, check=True,
                   capture_output=True, timeout=60)
    with open(path, "rb") as source:
        return path, source.read()


class DemoDumps(unittest.TestCase):
    """The demo's sample run (1 KiB buffers, lines evicted) and a load from three threads."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ril_dovix_report_demo.")
        with open(os.path.join(EXAMPLES, "sample_messages.txt"), "rb") as sample:
            cls.sample, cls.sample_text = demo_dump(
                cls.dir, "sample.txt", ["--set", "persist.vendor.radio.haldebug.bufsize=1"],
                sample.read())
        cls.load, cls.load_text = demo_dump(cls.dir, "load.txt",
                                            ["--threads", "3", "--count", "1000"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_extract_writes_each_body_byte_for_byte(self):
        out = os.path.join(self.dir, "extracted")
        result = run(["extract", self.sample, "--out", out])
        self.assertEqual(0, result.returncode, result.stderr)
        expected = bodies(self.sample_text)
        self.assertEqual([GENERAL, PRIORITY], [name for name, _ in expected])
        self.assertEqual(["1-general-buffer.txt", "1-priority-buffer.txt"], sorted(os.listdir(out)))
        for name, body in expected:
            path = os.path.join(out, "1-%s.txt" % name.decode().lower().replace(" ", "-"))
            with open(path, "rb") as extracted:
                self.assertEqual(body, extracted.read())
            self.assertIn(path.encode(), result.stdout)
        self.assertEqual(2, len(result.stdout.splitlines()))

    def test_summary_counts_what_the_sections_hold(self):
        for path, text in ((self.sample, self.sample_text), (self.load, self.load_text)):
            with self.subTest(path=os.path.basename(path)):
                result, report = summary_json(path)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIsNone(report["recommended_bufsize_kib"])
                (only,) = report["dumps"]
                for (name, body), stats in zip(bodies(text), only["sections"]):
                    records = re.findall(rb"^(\S+ \S+) \[(\d+)\] ", body, re.M)
                    self.assertEqual(name.decode(), stats["name"])
                    self.assertEqual(len(records), stats["records"])
                    self.assertEqual(len(body), stats["bytes"])
                    self.assertEqual([], stats["malformed"])
                    self.assertEqual(len(body), sum(t["bytes"] for t in stats["threads"]))
                    if records:
                        stamps = sorted(stamp.decode() for stamp, _ in records)
                        self.assertEqual((stamps[0], stamps[-1]), (stats["first"], stats["last"]))
                    else:
                        self.assertIsNone(stats["first"])

    def test_summary_of_the_load_has_each_thread_with_its_records(self):
        _, report = summary_json(self.load)
        general, priority = report["dumps"][0]["sections"]
        self.assertEqual([1000] * 3, [t["records"] for t in general["threads"]])
        by_bytes = [t["bytes"] for t in general["threads"]]
        self.assertEqual(sorted(by_bytes, reverse=True), by_bytes)
        self.assertEqual((0, 0, []), (priority["records"], priority["bytes"],
                                      priority["threads"]))
        text = run(["summary", self.load]).stdout.decode()
        self.assertIn("dump 1, General Buffer: 3000 records, %d bytes" % general["bytes"], text)
        self.assertIn("dump 1, Priority Buffer: 0 records, 0 bytes", text)

    def test_merge_orders_by_stamp_and_keeps_equal_stamps_as_they_stood(self):
        result = run(["merge", self.sample])
        self.assertEqual(0, result.returncode, result.stderr)
        expected = []
        for name, body in bodies(self.sample_text):
            expected += [(text[:23], name[:1] + b" " + text) for text in body.splitlines()]
        expected.sort(key=lambda entry: entry[0])  # stable: equal stamps keep their order
        self.assertEqual([text for _, text in expected], result.stdout.splitlines())


def bugreport_text(extra=b""):
    """A small bugreport: other services, a system log and a radio log in threadtime format, and
    two dumps of the radio service (the first with a message that holds newlines and an empty
    Priority Buffer)."""
    first = dump(general=[
        line("2026-12-30 10:00:00.100", 501, b"#1 radio power on"),
        line("2026-12-30 10:00:01.200", 502, b"#2 cell list:\n  pci 211\n  pci 212"),
        line("2026-12-30 10:00:02.300", 501, b"#3 registered"),
    ])
    second = dump(general=[
        line("2026-12-30 10:05:00.000", 501, b"#4 signal strength"),
        line("2026-12-30 10:05:01.500", 503, b"#5 data call up"),
    ], priority=[line("2026-12-30 10:05:01.500", 501, b"!modem crashed")])
    return (b"========================================================\n"
            b"== dumpstate: 2026-12-30 10:06:00\n"
            b"========================================================\n"
            b"------ SYSTEM LOG (logcat -v threadtime -v printable -d *:v) ------\n"
            b"12-30 10:00:01.000  1000  1001 I ActivityManager: not radio\n"
            b"------ 0.10s was the duration of 'SYSTEM LOG' ------\n"
            b"------ RADIO LOG (logcat -b radio -v threadtime -v printable -d *:v) ------\n"
            b"--------- beginning of radio\n"
            b"12-30 10:00:00.050   800   801 D RILJ    : [0001]> RADIO_POWER\n"
            b"12-30 10:05:01.500   800   802 E RIL     : modem reset\n"
            b"------ 0.05s was the duration of 'RADIO LOG' ------\n"
            b"12-30 10:00:03.000  1000  1002 I other   : after the radio log\n"
            b"DUMP OF SERVICE vendor.radio.hal/slot1:\n" + first +
            b"--------- 0.002s was the duration of dumpsys vendor.radio.hal/slot1\n"
            b"DUMP OF SERVICE vendor.radio.hal/slot2:\n" + second + extra +
            b"--------- 0.002s was the duration of dumpsys vendor.radio.hal/slot2\n")


class Bugreports(TempDir):
    def setUp(self):
        super().setUp()
        self.text = bugreport_text()
        self.text_path = self.write("bugreport.txt", self.text)

    def test_text_zip_and_standard_input_read_alike(self):
        _, expected = summary_json(self.text_path)
        inputs = {
            "main_entry.txt": self.write("a.zip", zipped([
                ("main_entry.txt", b"bugreport-device-2026-12-30.txt"),
                ("bugreport-device-2026-12-30.txt", self.text),
                ("bugreport-old.txt", b"x" * (2 * len(self.text)))])),
            "the one large bugreport-*.txt": self.write("b.zip", zipped([
                ("version.txt", b"2.0"), ("bugreport-small.txt", b"no dump here"),
                ("bugreport-device.txt", self.text)])),
        }
        for what, path in inputs.items():
            with self.subTest(what):
                result, report = summary_json(path)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(expected, report)
        with open(inputs["main_entry.txt"], "rb") as archive:
            self.assertEqual(expected, summary_json("-", stdin=archive.read())[1])

    def test_summary_reads_both_dumps_with_continuations_and_an_empty_buffer(self):
        result, report = summary_json(self.text_path, extra=["--horizon", "10m"])
        self.assertEqual(0, result.returncode, result.stderr)
        first, second = report["dumps"]
        general, priority = first["sections"]
        self.assertEqual(3, general["records"])
        self.assertEqual(2.2, general["span_s"])
        # The record with newlines inside counts as one, with all of its bytes.
        self.assertEqual([{"tid": 501, "records": 2, "bytes": 48 + 44},
                          {"tid": 502, "records": 1, "bytes": 44 + 10 + 10}], general["threads"])
        self.assertEqual((0, 0, None), (priority["records"], priority["bytes"],
                                        priority["bytes_per_s"]))
        self.assertEqual([2, 1], [s["records"] for s in second["sections"]])
        # 156 bytes in 2.2 s: 10 min take 42545 bytes, 42 KiB (the second dump's General
        # Buffer needs 38, its Priority Buffer has no rate).
        self.assertEqual(42, report["recommended_bufsize_kib"])

    def test_extract_numbers_the_dumps(self):
        out = os.path.join(self.dir, "out")
        result = run(["extract", self.text_path, "--out", out])
        self.assertEqual(0, result.returncode, result.stderr)
        expected = bodies(self.text)
        names = ["1-general-buffer.txt", "1-priority-buffer.txt", "2-general-buffer.txt",
                 "2-priority-buffer.txt"]
        for name, (_, body) in zip(names, expected):
            with open(os.path.join(out, name), "rb") as extracted:
                self.assertEqual(body, extracted.read(), name)
        self.assertEqual(sorted(names), sorted(os.listdir(out)))
        self.assertEqual(b"", expected[1][1])

    def test_merge(self):
        cases = [
            ("the last dump by default", [], [
                b"G 2026-12-30 10:05:00.000 [501] #4 signal strength",
                b"G 2026-12-30 10:05:01.500 [503] #5 data call up",
                b"P 2026-12-30 10:05:01.500 [501] !modem crashed"]),
            ("continuation lines stay with their record", ["--dump", "1"], [
                b"G 2026-12-30 10:00:00.100 [501] #1 radio power on",
                b"G 2026-12-30 10:00:01.200 [502] #2 cell list:",
                b"G   pci 211",
                b"G   pci 212",
                b"G 2026-12-30 10:00:02.300 [501] #3 registered"]),
            ("the radio log merged in, the system log not", ["--logcat"], [
                b"L 2026-12-30 10:00:00.050   800   801 D RILJ    : [0001]> RADIO_POWER",
                b"G 2026-12-30 10:05:00.000 [501] #4 signal strength",
                b"L 2026-12-30 10:05:01.500   800   802 E RIL     : modem reset",
                b"G 2026-12-30 10:05:01.500 [503] #5 data call up",
                b"P 2026-12-30 10:05:01.500 [501] !modem crashed"]),
        ]
        self.assert_merges(self.text_path, cases, status=0)

    def test_merge_takes_the_logcat_year_nearest_the_dump(self):
        text = (b"------ RADIO LOG (logcat -b radio -v threadtime -d *:v) ------\n"
                b"12-31 23:59:59.000   800   801 I RIL     : before new year\n"
                b"01-01 00:00:02.000   800   801 I RIL     : after new year\n"
                b"------ 0.01s was the duration of 'RADIO LOG' ------\n" +
                dump(general=[line("2027-01-01 00:00:01.000", 7, b"new year")]))
        result = run(["merge", self.write("newyear.txt", text), "--logcat"])
        self.assertEqual([b"L 2026-12-31 23:59:59.000   800   801 I RIL     : before new year",
                          b"G 2027-01-01 00:00:01.000 [7] new year",
                          b"L 2027-01-01 00:00:02.000   800   801 I RIL     : after new year"],
                         result.stdout.splitlines())


class Horizon(TempDir):
    def test_bufsize_for_a_horizon(self):
        # 1024 bytes a second in the General Buffer, 10 bytes a second in the Priority Buffer.
        message = b"x" * (1024 - 32)
        general = [line("2026-12-30 10:00:0%d.000" % s, 1000, message) for s in range(5)]
        priority = [line("2026-12-30 10:00:00.000", 1, b"x" * 7),
                    line("2026-12-30 10:00:04.000", 1, b"y" * 3)]
        path = self.write("rate.txt", dump(general, priority))
        # 5120 bytes over 4 s: 1.25 KiB a second.
        cases = [("90s", 113), ("10m", 750), ("2h", 9000), ("1ms", 1), ("1d", 65536),
                 ("1.5h", 6750)]
        for horizon, expected in cases:
            with self.subTest(horizon):
                result, report = summary_json(path, extra=["--horizon", horizon])
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(expected, report["recommended_bufsize_kib"])
        text = run(["summary", path, "--horizon", "10m"]).stdout.decode()
        self.assertIn("set persist.vendor.radio.haldebug.bufsize=750\n", text)
        self.assertIn("dump 1, Priority Buffer: 10 KiB", text)  # 68 bytes over 4 s
        text = run(["summary", path, "--horizon", "1d"]).stdout.decode()
        self.assertIn("more than the largest value (65536 KiB holds 52428.8 s)", text)

    def test_no_rate_no_recommendation(self):
        path = self.write("instant.txt", dump([line("2026-12-30 10:00:00.000", 1, b"a")] * 2))
        result, report = summary_json(path, extra=["--horizon", "1h"])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIsNone(report["recommended_bufsize_kib"])
        self.assertIn(b"no bufsize to recommend", run(["summary", path, "--horizon", "1h"]).stdout)


RECORD_A = line("2026-12-30 10:00:00.000", 11, b"first")
RECORD_B = line("2026-12-30 10:00:01.000", 11, b"second")


class MalformedDumps(TempDir):
    """Cut items and lost banners: reported by line number, the rest still read, exit 1."""

    CASES = [
        # (what, text, sections as (name, records), malformed lines per section)
        ("a cut record glued onto the next one",
         dump([RECORD_A[:20] + RECORD_B, RECORD_A]),
         [("General Buffer", 2), ("Priority Buffer", 0)], [[2], []]),
        ("a cut record glued onto its End banner",
         section(GENERAL, RECORD_A, RECORD_B[:30]) + section(PRIORITY, RECORD_A),
         [("General Buffer", 2), ("Priority Buffer", 1)], [[3], []]),
        ("a cut End banner glued onto the next Begin",
         section(GENERAL, RECORD_A)[:-20] + section(PRIORITY, RECORD_B),
         [("General Buffer", 1), ("Priority Buffer", 1)], [[3], [3]]),
        ("a cut Begin banner glued onto a record",
         BEGIN[:25] + RECORD_A + END % GENERAL + section(PRIORITY),
         [("General Buffer", 1), ("Priority Buffer", 0)], [[1], []]),
        ("a Begin banner without its End",
         BEGIN % GENERAL + RECORD_A + section(PRIORITY, RECORD_B),
         [("General Buffer", 1), ("Priority Buffer", 1)], [[1], []]),
        ("a dump cut off at the end",
         section(GENERAL, RECORD_A) + BEGIN % PRIORITY + RECORD_B[:10],
         [("General Buffer", 1), ("Priority Buffer", 0)], [[], [4, 5]]),
        ("an End banner without its Begin",
         section(GENERAL, RECORD_A) + RECORD_B + END % PRIORITY,
         [("General Buffer", 1), ("Priority Buffer", 0)], [[], [5]]),
        ("a Begin banner glued onto other text",
         b"stray text" + section(GENERAL, RECORD_A) + section(PRIORITY),
         [("General Buffer", 1), ("Priority Buffer", 0)], [[1], []]),
        ("text before the first record",
         section(GENERAL, b"stray\n", RECORD_A) + section(PRIORITY),
         [("General Buffer", 1), ("Priority Buffer", 0)], [[2], []]),
    ]

    def test_malformed_spots(self):
        for what, text, sections, malformed in self.CASES:
            with self.subTest(what):
                path = self.write("malformed.txt", b"before the dump\n" + text)
                result, report = summary_json(path)
                self.assertEqual(1, result.returncode, result.stderr)
                (only,) = report["dumps"]
                self.assertEqual(sections, [(s["name"], s["records"]) for s in only["sections"]])
                # One line of text stands before the dump.
                shifted = [[n + 1 for n in lines] for lines in malformed]
                self.assertEqual(shifted, [s["malformed"] for s in only["sections"]])
                for lines in shifted:
                    for number in lines:
                        self.assertIn(b"line %d: malformed" % number, result.stderr)
                for command in (["merge", path], ["extract", path, "--out", self.dir + "/x"]):
                    self.assertEqual(1, run(command).returncode, command)

    def test_extract_of_a_cut_record_keeps_the_bytes_before_the_banner(self):
        path = self.write("cut.txt", section(GENERAL, RECORD_A, RECORD_B[:30]))
        out = os.path.join(self.dir, "out")
        self.assertEqual(1, run(["extract", path, "--out", out]).returncode)
        with open(os.path.join(out, "1-general-buffer.txt"), "rb") as body:
            self.assertEqual(RECORD_A + RECORD_B[:30], body.read())


def damaged_zip():
    """A bugreport zip whose main entry's compressed bytes are changed in their middle."""
    data = bytearray(bugreport_zip(bugreport_text() * 50))
    middle = len(data) // 2
    data[middle:middle + 16] = bytes(16)
    return bytes(data)


class Usage(TempDir):
    def test_errors_are_one_line_and_exit_2(self):
        no_dump = self.write("no_dump.txt", b"just a log\n")
        cases = [
            ("no such file", ["summary", os.path.join(self.dir, "missing")], "cannot read"),
            ("no dump", ["summary", no_dump], "no dump in"),
            ("a zip without a bugreport", ["summary", self.write("z.zip", zipped(
                [("notes.txt", b"x")]))], "without main_entry.txt"),
            ("main_entry.txt names what is not there", ["summary", self.write("m.zip", zipped(
                [("main_entry.txt", b"gone.txt")]))], "which the bugreport does not hold"),
            ("a damaged entry", ["summary", self.write("bad.zip", damaged_zip())],
             "cannot read %s, bugreport-" % os.path.join(self.dir, "bad.zip")),
            ("a bad duration", ["summary", no_dump, "--horizon", "10"], "a duration is"),
            ("no command", [], "required"),
            ("an unknown option", ["merge", no_dump, "--bogus"], "unrecognized"),
            ("no radio log", ["merge", self.write("d.txt", dump()), "--logcat"],
             "no radio log"),
            ("no such dump", ["merge", self.write("e.txt", dump()), "--dump", "2"],
             "no dump 2"),
            ("a plot of another kind", ["summary", no_dump, "--plot", "x.pdf"], ".png or .svg"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                result = run(args)
                self.assertEqual(2, result.returncode)
                self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)
                self.assertIn(message, result.stderr.decode())

    def test_help(self):
        result = run(["--help"])
        self.assertEqual(0, result.returncode)
        for word in (b"extract", b"summary", b"merge", b"Exit status"):
            self.assertIn(word, result.stdout)


class ExtractStaysInItsDirectory(TempDir):
    def test_odd_names_become_plain_file_names(self):
        text = section(b"../../Odd/Name!", RECORD_A) + section(b"\xc3\xa9t\xc3\xa9 2", RECORD_B)
        out = os.path.join(self.dir, "out")
        result = run(["extract", self.write("odd.txt", text), "--out", out])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["1--odd-name-.txt", "1--t-2.txt"], sorted(os.listdir(out)))
        self.assertEqual(["odd.txt", "out"], sorted(os.listdir(self.dir)))

    def test_a_link_in_the_directory_is_not_followed(self):
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        target = self.write("target", b"keep")
        os.symlink(target, os.path.join(out, "1-general-buffer.txt"))
        result = run(["extract", self.write("d.txt", dump([RECORD_A])), "--out", out])
        self.assertEqual(2, result.returncode)
        with open(target, "rb") as kept:
            self.assertEqual(b"keep", kept.read())


SLOT1 = b"android.hardware.radio.modem.IRadioModem/slot1"
SLOT2 = b"android.hardware.radio.modem.IRadioModem/slot2"
HIDL1 = "lshal-debug/android.hardware.radio@1.6::IRadio_slot1.txt"
HIDL2 = "lshal-debug/android.hardware.radio@1.6::IRadio_slot2.txt"
BOARD = "dumpstate_board.txt"
SLOT1_GENERAL = [line("2026-12-30 10:00:00.100", 1250, b"slot1 radio power on"),
                 line("2026-12-30 10:00:02.100", 1251, b"slot1 registered")]
SLOT1_PRIORITY = line("2026-12-30 10:00:01.000", 1250, b"slot1 modem ready")
SLOT2_RECORDS = (line("2026-12-30 10:00:00.500", 1260, b"slot2 sim ready") +
                 line("2026-12-30 10:00:03.500", 1261, b"slot2 cell list:\n  pci 17"))
HIDL1_RECORD = line("2026-12-30 09:59:58.000", 900, b"hidl slot1 data call")
HIDL2_RECORD = line("2026-12-30 09:59:59.000", 901, b"hidl slot2 cut")
BOARD_RECORD = line("2026-12-30 10:00:05.000", 700, b"board modem crash")
# Another service's own stamped line, after slot 2 was cut: never a record of the radio.
WIFI = b"Wi-Fi is enabled\n" + line("2026-12-30 10:00:04.000", 2100, b"wifi scan done")


def two_slot_main():
    """The main text of a bugreport from a phone with two SIM slots, whose second slot did not
    finish its dump in time."""
    return (header() +
            radio_log(b"12-30 10:00:00.200  radio  1001  1250 D RILJ    : [0001]> RADIO_POWER\n",
                      b"12-30 10:00:05.500  radio  1001  1252 E RILJ    : modem reset\n") +
            dumpsys(service(b"SurfaceFlinger", b"Display 0 HWC layers:\n"),
                    service(SLOT1, dump(SLOT1_GENERAL, [SLOT1_PRIORITY])),
                    service(SLOT2, BEGIN % GENERAL + SLOT2_RECORDS, timed_out=True,
                            seconds=10.002),
                    service(b"wifi", WIFI)) +
            dumpstate_section(b"SYSTEM PROPERTIES (getprop)",
                              b"[persist.vendor.radio.haldebug.bufsize]: [64]\n"))


def two_slot_zip():
    """The whole bugreport: HIDL dumps in lshal-debug/ entries (written in another order than
    their names'; slot 2's cut at the entry's end), a dump in dumpstate_board.txt, and a dump
    in an entry that the tool does not read."""
    return bugreport_zip(two_slot_main(), [
        (BOARD, b"vendor board state\n" + dump(priority=[BOARD_RECORD])),
        (HIDL2, BEGIN % GENERAL + HIDL2_RECORD),
        ("lshal-debug/android.hardware.wifi@1.0::IWifi_default.txt", b"no dump here\n"),
        (HIDL1, dump(general=[HIDL1_RECORD])),
        ("FS/data/vendor/radio/last_dump.txt", dump(general=[RECORD_A])),
    ])


def line_of(text, part):
    """The number of the line where part begins in text."""
    return text[:text.index(part)].count(b"\n") + 1


class AndroidBugreport(TempDir):
    """A two-slot bugreport zip as dumpstate writes it: AIDL dumps in dumpsys's output, one cut
    by a timeout, HIDL dumps in lshal-debug/ entries, one in dumpstate_board.txt."""

    def setUp(self):
        super().setUp()
        self.path = self.write("bugreport.zip", two_slot_zip())

    def test_summary_reads_every_dump_with_its_source(self):
        result, report = summary_json(self.path)
        self.assertEqual(1, result.returncode, result.stderr)
        found = [(d["source"], [(s["name"], s["records"], s["bytes"]) for s in d["sections"]])
                 for d in report["dumps"]]
        self.assertEqual([
            (SLOT1.decode(), [("General Buffer", 2, len(b"".join(SLOT1_GENERAL))),
                              ("Priority Buffer", 1, len(SLOT1_PRIORITY))]),
            # Cut by the timeout: its two records (one with a continuation line) and nothing
            # of what follows.
            (SLOT2.decode(), [("General Buffer", 2, len(SLOT2_RECORDS))]),
            (HIDL1, [("General Buffer", 1, len(HIDL1_RECORD)), ("Priority Buffer", 0, 0)]),
            (HIDL2, [("General Buffer", 1, len(HIDL2_RECORD))]),
            (BOARD, [("General Buffer", 0, 0), ("Priority Buffer", 1, len(BOARD_RECORD))]),
        ], found)
        main = two_slot_main()
        slot2, hidl2 = report["dumps"][1], report["dumps"][3]
        self.assertEqual("2026-12-30 10:00:03.500", slot2["sections"][0]["last"])
        self.assertEqual([line_of(main, SLOT2 + b":\n" + BEGIN % GENERAL) + 1],
                         slot2["sections"][0]["malformed"])
        self.assertEqual([1], hidl2["sections"][0]["malformed"])
        stderr = result.stderr.decode()
        self.assertIn("%s: line %d: malformed in dump 2 (%s), General Buffer"
                      % (MAIN_ENTRY, slot2["sections"][0]["malformed"][0], SLOT2.decode()),
                      stderr)
        self.assertIn("%s: line 1: malformed in dump 4 (%s), General Buffer" % (HIDL2, HIDL2),
                      stderr)
        text = run(["summary", self.path]).stdout.decode()
        self.assertIn("dump 1 (%s), General Buffer: 2 records, %d bytes\n"
                      % (SLOT1.decode(), len(b"".join(SLOT1_GENERAL))), text)
        self.assertIn("dump 3 (%s), General Buffer: 1 records, %d bytes\n"
                      % (HIDL1, len(HIDL1_RECORD)), text)

    def test_the_main_text_alone_reads_as_the_zip_main_entry(self):
        result, report = summary_json(self.write("bugreport.txt", two_slot_main()))
        self.assertEqual(1, result.returncode, result.stderr)
        _, whole = summary_json(self.path)
        self.assertEqual(whole["dumps"][:2], report["dumps"])

    def test_extract_keeps_a_cut_section_to_its_own_bytes(self):
        out = os.path.join(self.dir, "out")
        result = run(["extract", self.path, "--out", out])
        self.assertEqual(1, result.returncode, result.stderr)
        with open(os.path.join(out, "2-general-buffer.txt"), "rb") as body:
            self.assertEqual(SLOT2_RECORDS, body.read())
        self.assertEqual(8, len(os.listdir(out)))
        self.assertIn(("%s: dump 2 (%s), General Buffer, %d bytes, 2 records"
                       % (os.path.join(out, "2-general-buffer.txt"), SLOT2.decode(),
                          len(SLOT2_RECORDS))).encode(), result.stdout.splitlines())
        self.assertIn(("%s: dump 3 (%s), General Buffer, %d bytes, 1 records"
                       % (os.path.join(out, "3-general-buffer.txt"), HIDL1,
                          len(HIDL1_RECORD))).encode(),
                      result.stdout.splitlines())

    def test_merge_chooses_a_dump_by_number_or_source(self):
        slot2 = [b"G 2026-12-30 10:00:00.500 [1260] slot2 sim ready",
                 b"G 2026-12-30 10:00:03.500 [1261] slot2 cell list:", b"G   pci 17"]
        cases = [
            ("by source", ["--dump", SLOT2.decode()], slot2),
            ("by number", ["--dump", "2"], slot2),
            ("a HIDL dump by its entry", ["--dump", HIDL1],
             [b"G 2026-12-30 09:59:58.000 [900] hidl slot1 data call"]),
            # The last dump of a radio HAL, not the board's after it.
            ("the radio HAL's last, with the radio log written with its uid column",
             ["--logcat"], [
                b"G 2026-12-30 09:59:59.000 [901] hidl slot2 cut",
                b"L 2026-12-30 10:00:00.200  radio  1001  1250 D RILJ    : [0001]> RADIO_POWER",
                b"L 2026-12-30 10:00:05.500  radio  1001  1252 E RILJ    : modem reset"]),
            ("the board's by its entry", ["--dump", BOARD],
             [b"P 2026-12-30 10:00:05.000 [700] board modem crash"]),
        ]
        self.assert_merges(self.path, cases, status=1)
        result = run(["merge", self.path, "--dump", "wifi"])
        self.assertEqual(2, result.returncode)
        self.assertIn(b"no dump from wifi", result.stderr)
        self.assertIn(SLOT2 + b", " + HIDL1.encode(), result.stderr)  # in the dumps' order


RECORD_C = line("2026-12-30 10:00:02.000", 11, b"third")
TIMEOUT = b"\n*** SERVICE 'radio' DUMP TIMEOUT (10000ms) EXPIRED ***\n\n"


class Framing(TempDir):
    """Where a section ends in the framing of a bugreport, and which service it came from."""

    CASES = [
        # (what, text, [(source, name, body)], exit status)
        ("a timeout cuts the section before the line that dumpsys ends",
         service(b"radio", BEGIN % GENERAL + RECORD_A + RECORD_B, timed_out=True) +
         service(b"wifi", RECORD_C),
         [("radio", GENERAL, RECORD_A + RECORD_B)], 1),
        ("a timeout in the middle of a line",
         service(b"radio", BEGIN % GENERAL + RECORD_A + RECORD_B[:30], timed_out=True),
         [("radio", GENERAL, RECORD_A + RECORD_B[:30] + b"\n")], 1),
        ("without a timeout, the duration line closes it",
         service(b"radio", BEGIN % GENERAL + RECORD_A) + service(b"wifi", RECORD_C),
         [("radio", GENERAL, RECORD_A)], 1),
        ("the next service closes it, before its line of dashes",
         SEPARATOR + b"DUMP OF SERVICE radio:\n" + BEGIN % GENERAL + RECORD_A +
         SEPARATOR + b"DUMP OF SERVICE wifi:\n" + RECORD_C,
         [("radio", GENERAL, RECORD_A)], 1),
        ("a dumpstate section line closes it",
         dumpstate_section(b"VENDOR RADIO (cat /data/vendor/radio/dump.txt)",
                           BEGIN % GENERAL + RECORD_A) + RECORD_C,
         [(None, GENERAL, RECORD_A)], 1),
        ("a record after a line of dashes is still the section's",
         service(b"radio", BEGIN % GENERAL + RECORD_A + SEPARATOR + RECORD_B, timed_out=True),
         [("radio", GENERAL, RECORD_A + SEPARATOR + RECORD_B)], 1),
        ("lines of dashes in a section that reaches its End are part of it",
         service(b"radio", section(GENERAL, RECORD_A, SEPARATOR, RECORD_B, SEPARATOR) +
                 section(PRIORITY)),
         [("radio", GENERAL, RECORD_A + SEPARATOR + RECORD_B + SEPARATOR),
          ("radio", PRIORITY, b"")], 0),
        ("the priority word is not part of the source",
         service(b"radio", dump([RECORD_A]), priority=b"CRITICAL"),
         [("radio", GENERAL, RECORD_A), ("radio", PRIORITY, b"")], 0),
        ("a dump after its service's output has no source",
         service(b"radio", b"nothing\n") + dump([RECORD_A]),
         [(None, GENERAL, RECORD_A), (None, PRIORITY, b"")], 0),
    ]

    def test_sections_end_where_the_framing_resumes(self):
        for what, text, expected, status in self.CASES:
            with self.subTest(what):
                path = self.write("framed.txt", text)
                result, report = summary_json(path)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertEqual([(source, name.decode(), len(body))
                                  for source, name, body in expected],
                                 [(d["source"], s["name"], s["bytes"])
                                  for d in report["dumps"] for s in d["sections"]])
                out = os.path.join(self.dir, "out")
                shutil.rmtree(out, ignore_errors=True)
                self.assertEqual(status, run(["extract", path, "--out", out]).returncode)
                for _, name, body in expected:  # one dump in each case
                    stem = "1-%s.txt" % name.decode().lower().replace(" ", "-")
                    with open(os.path.join(out, stem), "rb") as extracted:
                        self.assertEqual(body, extracted.read())


class RadioLogLayouts(TempDir):
    """Each threadtime layout that logcat writes, merged between two records."""

    CASES = [
        ("threadtime", b"-v threadtime",
         b"12-30 10:00:00.500  1001  1250 D RILJ    : plain"),
        ("a uid name", b"-v threadtime -v uid",
         b"12-30 10:00:00.500  radio  1001  1250 D RILJ    : uid name"),
        ("a uid number", b"-v threadtime -v uid",
         b"12-30 10:00:00.500  1001  1001  1250 I RILJ    : uid number"),
        ("a uid number before a long pid", b"-v threadtime -v uid",
         b"12-30 10:00:00.500 10123 12345 12346 W RILJ    : uid number"),
        ("no uid in the uid column", b"-v threadtime -v uid",
         b"12-30 10:00:00.500           5  1250 W RILJ    : no uid"),
        ("printable", b"-v threadtime -v printable",
         b"12-30 10:00:00.500  1001  1250 E RILJ    : escaped \\033[0m"),
        ("a year", b"-v threadtime -v year",
         b"2026-12-30 10:00:00.500  1001  1250 D RILJ    : year"),
        ("a year and a uid", b"-v threadtime -v printable -v year -v uid",
         b"2026-12-30 10:00:00.500  radio  1001  1250 D RILJ    : year and uid"),
        ("microseconds", b"-v threadtime -v usec",
         b"12-30 10:00:00.500123  1001  1250 D RILJ    : usec"),
        ("a zone and a uid, the zone not taken for the uid", b"-v threadtime -v uid -v zone",
         b"12-30 10:00:00.500 +0000  radio  1001  1250 D RILJ    : zone"),
        ("seconds since the epoch, read as UTC", b"-v threadtime -v epoch",
         b"         1798624800.500  1001  1250 D RILJ    : epoch"),
    ]

    RECORDS = [line("2026-12-30 10:00:00.000", 7, b"before"),
               line("2026-12-30 10:00:01.000", 7, b"after")]

    def assert_merged_between_the_records(self, logcat, options):
        """logcat: a line stamped 2026-12-30 10:00:00.500."""
        path = self.write("log.txt", header() + radio_log(logcat, options=options) +
                          dump(self.RECORDS))
        result = run(["merge", path, "--logcat"])
        self.assertEqual(0, result.returncode, result.stderr)
        # Shown with the dump's year where logcat wrote none.
        shown = (b"2026-" if re.match(rb"\d\d-\d\d ", logcat) else b"") + logcat[:-1]
        self.assertEqual([b"G " + self.RECORDS[0][:-1], b"L " + shown,
                          b"G " + self.RECORDS[1][:-1]], result.stdout.splitlines())

    def test_each_layout_merges_by_its_stamp(self):
        for what, options, logcat in self.CASES:
            with self.subTest(what):
                self.assert_merged_between_the_records(logcat + b"\n", options)

    def test_lines_that_the_platforms_formatter_writes(self):
        library = logprint.load()
        if library is None:
            self.skipTest("Debian's liblog is not installed: apt-get install android-liblog")
        zone = os.environ.get("TZ")
        os.environ["TZ"] = "UTC"
        time.tzset()
        self.addCleanup(restore_zone, zone)
        seconds = calendar.timegm((2026, 12, 30, 10, 0, 0))
        for formats in (["threadtime"], ["threadtime", "uid"], ["threadtime", "printable", "uid"],
                        ["threadtime", "year"], ["threadtime", "year", "uid", "printable"],
                        ["threadtime", "usec"], ["threadtime", "nsec"], ["threadtime", "zone"],
                        ["threadtime", "uid", "zone"], ["threadtime", "epoch"],
                        ["threadtime", "epoch", "uid"],
                        ["threadtime", "usec", "year", "uid", "zone", "printable"],
                        ["threadtime", "nsec", "zone", "printable"]):
            # uid -1 leaves the uid column blank.
            for uid, pid in ((1001, 1200), (10123, 12345), (-1, 5)):
                logcat = logprint.format_line(library, formats, seconds, 500, uid, pid, 1250, 3,
                                              b"RILJ", b"[0001]> RADIO_POWER \x1b")
                with self.subTest(formats=formats, uid=uid, line=logcat):
                    self.assert_merged_between_the_records(
                        logcat, b" ".join(b"-v " + name.encode() for name in formats))

    def test_a_radio_log_stamped_since_boot_has_no_time_to_merge_by(self):
        path = self.write("log.txt", header() + radio_log(
            b"   123.500  1001  1250 D RILJ    : since boot\n",
            options=b"-v threadtime -v monotonic") + dump(self.RECORDS))
        result = run(["merge", path, "--logcat"])
        self.assertEqual(2, result.returncode)
        self.assertIn(b"stamped with the time since boot (-v monotonic)", result.stderr)
        self.assertEqual(0, run(["merge", path]).returncode)

    def test_a_year_in_the_line_is_taken_as_written(self):
        # Nearest to the dump, 12-31 would be a day earlier; written with its year, a year.
        path = self.write("year.txt", radio_log(
            b"2025-12-31 23:59:59.000  1001  1250 I RIL     : a year before\n",
            b"12-31 23:59:58.000  1001  1250 I RIL     : a day before\n",
            options=b"-v threadtime -v year") + dump([line("2027-01-01 00:00:01.000", 7,
                                                           b"new year")]))
        result = run(["merge", path, "--logcat"])
        self.assertEqual([b"L 2025-12-31 23:59:59.000  1001  1250 I RIL     : a year before",
                          b"L 2026-12-31 23:59:58.000  1001  1250 I RIL     : a day before",
                          b"G 2027-01-01 00:00:01.000 [7] new year"], result.stdout.splitlines())


def restore_zone(zone):
    if zone is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = zone
    time.tzset()


def load_tool(name="ril_dovix_bugreport"):
    sys.path.insert(0, os.path.dirname(TOOL))
    module_source = importlib.util.spec_from_file_location(
        name, os.path.join(os.path.dirname(TOOL), name + ".py"))
    tool = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(tool)
    return tool


class Streaming(unittest.TestCase):
    """The input is read a chunk at a time: a banner, a marker or a line cut by a chunk's end
    reads as if it were whole."""

    def read(self, tool, text, size):
        parser = tool.Parser(keep_bodies=True, radio_log=True)
        parser.read(types.SimpleNamespace(
            name=None, chunks=iter([text[i:i + size] for i in range(0, len(text), size)])))
        radio_log = list(parser.radio_log)
        parser.radio_log.close()
        return ([(d.source, [(s.name, bytes(s.body), list(s.stamps), list(s.tids),
                              list(s.starts), sorted(s.malformed)) for s in d.sections])
                 for d in parser.dumps],
                radio_log, parser.origin)

    def test_every_chunk_size_reads_alike(self):
        tool = load_tool()
        text = (two_slot_main() + MalformedDumps.CASES[0][1] + b"x" * 100 +
                MalformedDumps.CASES[2][1] + b"stray text" + dump([RECORD_A]) +
                b"y========== Haldebug End Dump")
        whole = self.read(tool, text, len(text))
        self.assertEqual(5, len(whole[0]))
        self.assertEqual(2, len(whole[1]))
        self.assertEqual(len(text), whole[2])
        for size in (1, 2, 3, 7, 16, 19, 20, 21, 64, 1000):
            with self.subTest(size=size):
                self.assertEqual(whole, self.read(tool, text, size))


class Version(unittest.TestCase):
    def test_version_is_the_project_version(self):
        with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as cmake:
            version = re.search(r"project\(ril_dovix VERSION (\S+)", cmake.read()).group(1)
        result = run(["--version"])
        self.assertEqual(0, result.returncode)
        self.assertEqual(b"ril_dovix_report %s\n" % version.encode(), result.stdout)


def python_with_matplotlib():
    for python in (sys.executable, "/usr/bin/python3"):
        if shutil.which(python) and subprocess.run(
                [python, "-c", "import matplotlib"], capture_output=True).returncode == 0:
            return python
    return None


class Plot(TempDir):
    def setUp(self):
        super().setUp()
        self.dump = self.write("d.txt", dump([RECORD_A, RECORD_B], [RECORD_A]))

    def test_plot_writes_png_and_svg(self):
        python = python_with_matplotlib()
        if python is None:
            self.skipTest("matplotlib is not importable here: apt-get install python3-matplotlib")
        for name, magic in (("rates.png", b"\x89PNG"), ("rates.svg", b"<?xml")):
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                result = run(["summary", self.dump, "--plot", path], python=python)
                self.assertEqual(0, result.returncode, result.stderr)
                with open(path, "rb") as image:
                    self.assertTrue(image.read().startswith(magic))

    def test_without_matplotlib_it_says_how_to_install_it(self):
        path = os.path.join(self.dir, "rates.png")
        result = run(["summary", self.dump, "--plot", path],
                     prelude="sys.modules['matplotlib'] = None")
        self.assertEqual(2, result.returncode)
        self.assertIn(b"apt-get install python3-matplotlib", result.stderr)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
