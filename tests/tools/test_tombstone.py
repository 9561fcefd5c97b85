# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""tools/ril_dovix_tombstone.py: the library's crash details out of tombstones, their text in
both escape forms and their protobuf, alone, in a folder or inside a bugreport zip; and any
other input ends with a sentence and an exit status.

With RIL_DOVIX_CRASH_DETAIL_TEST naming tests/crash_detail_test, the tombstones are the ones its
crash dumper wrote of a crashed child, and what the tool reads is checked against that child's
last dump."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "ril_dovix_tombstone.py")
REPORT = os.path.join(HERE, "..", "..", "tools", "ril_dovix_report.py")

GENERAL = b"libril_dovix General Buffer"
PRIORITY = b"libril_dovix Priority Buffer"
STAMP = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[-?\d+\] "


def run(args, tool=TOOL):
    return subprocess.run([sys.executable, tool] + list(args), capture_output=True, timeout=60)


def line(n, text="message"):
    return b"2026-12-30 15:50:%02d.%03d [4711] %s %d\n" % (n // 1000 % 60, n % 1000,
                                                           text.encode(), n)


def escaped(data, all_bytes=True):
    """The text form of data: newer versions escape every byte that fails isprint(); the first
    Android 15 versions leave white space as it is."""
    out = bytearray()
    for byte in data:
        if 0x20 <= byte <= 0x7E or (not all_bytes and byte in b" \t\n\v\f\r"):
            out.append(byte)
        else:
            out += b"\\%o" % byte
    return bytes(out)


def tombstone_text(details, all_bytes=True, pid=1234):
    text = (b"*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
            b"Timestamp: 2026-12-30 15:50:01.000000000+0000\n"
            b"pid: %d, tid: %d, name: radio  >>> /vendor/bin/hw/radio <<<\n"
            b"signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x0\n" % (pid, pid))
    for name, data in details:
        text += b"Extra crash detail: %s: '%s'\n" % (escaped(name, all_bytes),
                                                     escaped(data, all_bytes))
    return text + b"\nbacktrace:\n      #00 pc 0000000000001234  /vendor/bin/hw/radio\n"


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def tombstone_proto(details, pid=1234):
    out = field(4, b"2026-12-30 15:50:01.000000000+0000") + varint(5 << 3) + varint(pid)
    # Fields the reader passes over: a fixed64, a fixed32 and a nested message.
    out += varint(3 << 3 | 1) + bytes(8) + varint(7 << 3 | 5) + bytes(4) + field(16, field(1, b"x"))
    for name, data in details:
        out += field(21, field(1, name) + field(2, data))
    return out


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, *parts):
        return os.path.join(self.dir.name, *parts)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def extract(self, source):
        out = self.path("out-%d" % len(os.listdir(self.dir.name)))
        result = run(["extract", source, "--out", out])
        files = {}
        if os.path.isdir(out):
            for name in sorted(os.listdir(out)):
                with open(os.path.join(out, name), "rb") as stream:
                    files[name] = stream.read()
        return result, files

    def assertEndsWithSentence(self, result, status):
        self.assertEqual(status, result.returncode, result.stderr)
        self.assertNotIn(b"Traceback", result.stderr)
        self.assertRegex(result.stderr, rb"^ril_dovix_tombstone: [^\n]+\n")


LINES = b"".join(line(n) for n in range(40)) + line(40, "two\nlines\tand \xc3\xa9")
DETAILS = [(GENERAL, LINES + b"\0"), (b"other code", b"x"), (PRIORITY, line(7) + b"\0")]


class Forms(Fixture):
    def test_text_in_both_escape_forms_and_the_protobuf_give_the_same_dumps(self):
        sections = {
            GENERAL: b"========== Haldebug Begin Dump General Buffer ==========\n" + LINES +
                     b"========== Haldebug End Dump General Buffer ==========\n",
            PRIORITY: b"========== Haldebug Begin Dump Priority Buffer ==========\n" +
                      line(7) + b"========== Haldebug End Dump Priority Buffer ==========\n"}
        for name, blob in [("tombstone_00", tombstone_text(DETAILS)),
                           ("tombstone_01", tombstone_text(DETAILS, all_bytes=False)),
                           ("tombstone_02.pb", tombstone_proto(DETAILS))]:
            with self.subTest(name):
                result, files = self.extract(self.write(name, blob))
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual([sections[GENERAL], sections[PRIORITY]], list(files.values()))
                summary = run(["summary", self.path(name)])
                self.assertEqual(0, summary.returncode)
                self.assertIn(b"%s (pid 1234, crashed 2026-12-30 15:50:01.000000000+0000): "
                              b"General Buffer: 41 records" % name.encode(), summary.stdout)
                self.assertIn(b"1 crash detail of other code passed over", summary.stdout)

    def test_a_cut_newest_line_is_reported_and_left_out(self):
        # Cut in its stamp, in its message, and after a newline inside its message.
        for cut in (line(41)[:3], line(41)[:30], line(41, "a\nb")[:-2]):
            for name, blob in [("tombstone_00", tombstone_text([(GENERAL, LINES + cut)])),
                               ("tombstone_01.pb", tombstone_proto([(GENERAL, LINES + cut)]))]:
                with self.subTest(name=name, cut=cut):
                    summary = run(["summary", self.write(name, blob)])
                    self.assertEqual(0, summary.returncode, summary.stderr)
                    self.assertIn(b"41 records, %d bytes; the newest line was cut short after %d "
                                  b"bytes" % (len(LINES), len(cut)), summary.stdout)
                    _, files = self.extract(self.path(name))
                    self.assertIn(LINES + b"========== Haldebug End", list(files.values())[0])

    def test_escapes_read_as_the_bytes_that_fail_isprint_only(self):
        # "\12" then "3": a newline and "3", not the "S" of \123; "\0" then "12": a zero and "12".
        for data, expected in [(b"a\n3\n", b"a\n3\n"), (b"\n12-30\n", b"\n12-30\n"),
                               (b"\xc3\xa9\n", b"\xc3\xa9\n"), (b"\\ \\9\n", b"\\ \\9\n")]:
            with self.subTest(data):
                blob = tombstone_text([(GENERAL, line(1) + data + b"\0")])
                _, files = self.extract(self.write("tombstone_00", blob))
                self.assertIn(line(1) + expected + b"=====", list(files.values())[0])

    def test_in_a_bugreport_zip_or_folder_the_protobuf_of_a_pair_is_read(self):
        members = {"FS/data/tombstones/tombstone_00": tombstone_text(DETAILS, pid=1),
                   "FS/data/tombstones/tombstone_00.pb": tombstone_proto(DETAILS, pid=2),
                   "FS/data/tombstones/tombstone_01": tombstone_text(DETAILS, pid=3),
                   "FS/data/anr/tombstone_07": b"not read", "bugreport-x.txt": b"main"}
        bugreport = self.path("bugreport.zip")
        with zipfile.ZipFile(bugreport, "w") as archive:
            for name, data in members.items():
                archive.writestr(name, data)
        folder = self.path("unpacked")
        for name, data in members.items():
            self.write(os.path.join("unpacked", name), data)
        for source in (bugreport, folder, os.path.join(folder, "FS", "data", "tombstones")):
            with self.subTest(source):
                summary = run(["summary", source])
                self.assertEqual(0, summary.returncode, summary.stderr)
                self.assertIn(b"note: tombstone_00: read from tombstone_00.pb", summary.stdout)
                pids = re.findall(rb"\(pid (\d+),", summary.stdout)
                self.assertEqual([b"2", b"2", b"3", b"3"], pids)


class Hostile(Fixture):
    """Inputs that are not tombstones, or tombstones cut or forged: a sentence and a status."""

    def test_each_ends_with_a_sentence_and_a_status(self):
        huge = varint(21 << 3 | 2) + varint(1 << 40)
        cases = [
            ("empty", b"", 2),
            ("random bytes", bytes(range(256)) * 3, 1),
            ("a field past its end", tombstone_proto(DETAILS)[:-5], 1),
            ("a length of a TiB", huge, 1),
            # Long enough that reading it as one number would take minutes.
            ("a varint that never ends", b"\xff" * 1500000 + b"\x01", 1),
            ("a group", varint(21 << 3 | 3), 1),
            ("no quote", b"pid: 1, tid: 1\nExtra crash detail: " + GENERAL + b" no quote\n", 1),
            ("an unclosed quote", b"pid: 1, tid: 1\nExtra crash detail: " + GENERAL + b": 'x", 1),
            ("a zero among the lines", tombstone_proto([(GENERAL, line(1) + b"\0" + line(2))]), 1),
            ("only other details", tombstone_proto([(b"other", b"x\0")]), 2),
        ]
        for name, blob, status in cases:
            with self.subTest(name):
                # As a protobuf and as text: the name picks the form first.
                for suffix in (".pb", ""):
                    result = run(["summary", self.write("tombstone_09" + suffix, blob)])
                    self.assertEndsWithSentence(result, status)

    def test_paths_and_archives_that_cannot_be_read(self):
        os.makedirs(self.path("empty"))
        os.makedirs(self.path("many"))
        for n in range(300):
            self.write(os.path.join("many", "tombstone_%d" % n), b"")
        bad_zip = self.write("bad.zip", b"PK\x03\x04" + bytes(100))
        cases = [("missing", self.path("missing"), b"cannot read"),
                 ("empty folder", self.path("empty"), b"no crash detail"),
                 ("300 tombstones", self.path("many"), b"names 300 tombstones, more than 256"),
                 ("a broken zip", bad_zip, b"as a zip")]
        for name, path, sentence in cases:
            with self.subTest(name):
                result = run(["summary", path])
                self.assertEndsWithSentence(result, 2)
                self.assertIn(sentence, result.stderr)

    def test_a_member_that_claims_to_be_larger_than_any_tombstone(self):
        bugreport = self.path("bugreport.zip")
        with zipfile.ZipFile(bugreport, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("FS/data/tombstones/tombstone_00.pb", bytes(65 << 20))
            archive.writestr("FS/data/tombstones/tombstone_01.pb", tombstone_proto(DETAILS))
        result = run(["summary", bugreport])
        self.assertEndsWithSentence(result, 1)
        self.assertIn(b"tombstone_00.pb: larger than 64 MiB", result.stderr)
        self.assertIn(b"tombstone_01.pb (pid 1234", result.stdout)


class ReportTool(Fixture):
    """The report tool takes each tombstone's details as a dump: summary, extract and merge."""

    MAIN = (b"== dumpstate: 2026-12-30 15:50:02\n"
            b"DUMP OF SERVICE android.hardware.radio.modem.IRadioModem/slot1:\n"
            b"========== Haldebug Begin Dump General Buffer ==========\n" + line(900) +
            b"========== Haldebug End Dump General Buffer ==========\n")

    def bugreport(self, members):
        path = self.path("bugreport.zip")
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("bugreport-x.txt", self.MAIN)
            for name, data in members.items():
                archive.writestr("FS/data/tombstones/" + name, data)
        return path

    def test_summary_extract_and_merge_take_a_tombstones_details_as_a_dump(self):
        bugreport = self.bugreport({"tombstone_00": tombstone_text(DETAILS, pid=7),
                                    "tombstone_00.pb": tombstone_proto(DETAILS, pid=7)})
        source = b"tombstone_00.pb (pid 7, crashed 2026-12-30 15:50:01.000000000+0000)"
        summary = run(["summary", bugreport], REPORT)
        self.assertEqual(0, summary.returncode, summary.stderr)
        self.assertIn(b"dump 2 (%s), General Buffer: 41 records" % source, summary.stdout)
        self.assertIn(b"dump 2 (%s), Priority Buffer: 1 records" % source, summary.stdout)
        self.assertNotIn(b"dump 3", summary.stdout)
        out = self.path("out")
        extract = run(["extract", bugreport, "--out", out], REPORT)
        self.assertEqual(0, extract.returncode, extract.stderr)
        with open(os.path.join(out, "2-general-buffer.txt"), "rb") as stream:
            self.assertEqual(LINES, stream.read())
        merge = run(["merge", bugreport, "--dump", source.decode()], REPORT)
        self.assertEqual(0, merge.returncode, merge.stderr)
        self.assertIn(b"P " + line(7), merge.stdout)
        self.assertIn(b"G " + line(39), merge.stdout)

    def test_a_tombstone_alone_a_folder_of_them_and_a_cut_or_malformed_one(self):
        cut = tombstone_proto([(GENERAL, LINES + line(41)[:30])])
        self.write(os.path.join("tombstones", "tombstone_01.pb"), cut)
        self.write(os.path.join("tombstones", "tombstone_02.pb"), b"\xff" * 20)
        self.write(os.path.join("tombstones", "tombstone_03"), tombstone_text(DETAILS))
        alone = run(["summary", self.path("tombstones", "tombstone_03")], REPORT)
        self.assertEqual(0, alone.returncode, alone.stderr)
        self.assertIn(b"dump 1 (tombstone_03 (pid 1234", alone.stdout)
        folder = run(["summary", self.path("tombstones")], REPORT)
        self.assertEqual(1, folder.returncode)
        self.assertNotIn(b"Traceback", folder.stderr)
        self.assertIn(b"tombstone_01.pb (pid 1234, crashed 2026-12-30 15:50:01.000000000+0000), "
                      b"General Buffer: the newest line was cut short after 30 bytes: left out",
                      folder.stderr)
        self.assertIn(b"tombstone_02.pb: not a tombstone's protobuf", folder.stderr)
        self.assertIn(b"dump 1 (tombstone_01.pb", folder.stdout)
        self.assertIn(b"dump 2 (tombstone_03", folder.stdout)


@unittest.skipUnless(os.environ.get("RIL_DOVIX_CRASH_DETAIL_TEST"),
                     "RIL_DOVIX_CRASH_DETAIL_TEST names no crash dumper test")
class FromACrash(Fixture):
    """The tombstone that tests/crash_detail_test's crash dumper wrote of a crashed child."""

    def test_the_tool_gives_back_the_childs_last_lines_as_its_last_dump_ended(self):
        env = dict(os.environ, RIL_DOVIX_TOMBSTONE_OUT=self.dir.name)
        test = subprocess.run(
            [os.environ["RIL_DOVIX_CRASH_DETAIL_TEST"],
             "--gtest_filter=*the_crash_dumper_finds_each_buffers_newest_lines*"],
            env=env, capture_output=True, timeout=120)
        self.assertEqual(0, test.returncode, test.stdout[-2000:])
        if not os.path.exists(self.path("dump.txt")):
            self.skipTest("the crash dumper test skipped: " + test.stdout.decode()[-300:])
        with open(self.path("dump.txt"), "rb") as stream:
            dump = stream.read()
        _, files = self.extract(self.path("tombstone_00.pb"))
        self.assertEqual(2, len(files))
        for text in files.values():
            name = re.match(rb"========== Haldebug Begin Dump (.*) ==========\n", text).group(1)
            body = re.search(rb"Begin Dump %s ==========\n(.*)========== Haldebug End Dump %s "
                             % (name, name), dump, re.S).group(1)
            lines = text.split(b"==========\n", 1)[1].rsplit(b"========== Haldebug End", 1)[0]
            self.assertTrue(body.endswith(lines), name)
            self.assertGreater(len(lines), 8000)
            self.assertTrue(re.match(STAMP, lines))
            # The whole section, or the line before the window's first would not have fitted in
            # its 8 KiB.
            before = body[:-len(lines)]
            starts = [m.start() for m in re.finditer(b"(?:^|(?<=\n))" + STAMP, before)]
            if starts:
                self.assertGreater(len(before) - starts[-1] + len(lines) + 1, 8192)
        # The text forms: one escape form leaves newlines as they are; both write a backslash
        # in a message as it is, so "\12" in one reads as a newline there.
        for name in ("tombstone_00", "tombstone_01"):
            _, text_files = self.extract(self.path(name))
            self.assertEqual([t.replace(b"\\12", b"\n") for t in files.values()],
                             list(text_files.values()), name)


if __name__ == "__main__":
    unittest.main()
