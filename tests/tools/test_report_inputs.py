# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""The report tool on inputs as the world hands them over: messages that look like a
bugreport's framing, pipes and FIFOs, lines longer than any dump holds, CRLF and a BOM, a wall
clock that was set, a bugreport's folder, and what cannot be read or written at all."""

import io
import json
import os
import resource
import subprocess
import sys
import zipfile

from bugreport_layout import (BEGIN, END, GENERAL, MAIN_ENTRY, PRIORITY, SEPARATOR,
                              bugreport_zip, dump, dumpsys, header, line, radio_log, section,
                              service)
from test_report import TOOL, TempDir, run, summary_json, two_slot_zip

TOOLS = os.path.dirname(os.path.abspath(TOOL))
RECORDS = [line("2026-12-30 10:00:00.000", 11, b"first"),
           line("2026-12-30 10:00:01.000", 12,
                b"cells:\n------ Cell Info ------\nDUMP OF SERVICE modem:\n" + SEPARATOR +
                b"*** SERVICE 'radio' DUMP TIMEOUT (10000ms) EXPIRED ***\n"
                b"--------- 0.004s was the duration of dumpsys radio, ending at: x\n pci 1"),
           line("2026-12-30 10:00:02.000", 13, b"third")]
SLOT = b"android.hardware.radio.modem.IRadioModem/slot1"


def sections_of(report):
    return [(d["source"], s["name"], s["records"], s["bytes"])
            for d in report["dumps"] for s in d["sections"]]


class FramingInsideASection(TempDir):
    """A message's lines that look like the framing stay in a section that reaches its End;
    a section cut short still ends at the framing, also past the look-ahead's memory."""

    def test_a_section_that_reaches_its_end_keeps_every_line(self):
        body = b"".join(RECORDS)
        cases = [
            ("a bare dump", dump(RECORDS), None),
            ("a bugreport", header() + dumpsys(service(SLOT, dump(RECORDS)),
                                               service(b"wifi", b"on\n")), SLOT.decode()),
            ("a bugreport, the service timed out after the dump",
             header() + dumpsys(service(SLOT, dump(RECORDS), timed_out=True)), SLOT.decode()),
        ]
        for what, text, source in cases:
            with self.subTest(what):
                path = self.write("d.txt", text)
                result, report = summary_json(path)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual([(source, "General Buffer", 3, len(body)),
                                  (source, "Priority Buffer", 0, 0)], sections_of(report))
                out = os.path.join(self.dir, "out-" + what.replace(" ", "-").replace(",", ""))
                self.assertEqual(0, run(["extract", path, "--out", out]).returncode)
                with open(os.path.join(out, "1-general-buffer.txt"), "rb") as extracted:
                    self.assertEqual(body, extracted.read())

    def test_a_cut_section_ends_at_the_framing_after_a_long_look_ahead(self):
        # More of another service's output than the look-ahead holds in memory, before the
        # next dump: it is read again from the temporary file, and the dump after it found.
        other = b"".join(b"wifi scan %07d\n" % i for i in range(700000))
        text = header() + dumpsys(
            service(SLOT, BEGIN % GENERAL + RECORDS[0], timed_out=True),
            service(b"wifi", other),
            service(b"vendor.radio.hal/slot2", dump([RECORDS[2]])))
        result, report = summary_json(self.write("cut.txt", text))
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertEqual([(SLOT.decode(), "General Buffer", 1, len(RECORDS[0])),
                          ("vendor.radio.hal/slot2", "General Buffer", 1, len(RECORDS[2])),
                          ("vendor.radio.hal/slot2", "Priority Buffer", 0, 0)],
                         sections_of(report))
        self.assertEqual([text[:text.index(BEGIN % GENERAL)].count(b"\n") + 1],
                         report["dumps"][0]["sections"][0]["malformed"])


def core_head():
    """The first bytes of a little-endian ELF core."""
    return b"\x7fELF\x02\x01\x01" + b"\0" * 9 + b"\x04\x00" + b"\0" * 46


class Pipes(TempDir):
    """A path that is a pipe or a FIFO is read once, as a stream, like '-'."""

    def setUp(self):
        super().setUp()
        self.dump = dump([line("2026-12-30 10:00:%02d.%03d" % (i // 1000, i % 1000), 1,
                               b"m%d" % i) for i in range(3000)])
        self.path = self.write("d.txt", self.dump)

    def records(self, result):
        self.assertEqual(0, result.returncode, result.stderr)
        return json.loads(result.stdout)["dumps"][0]["sections"][0]["records"]

    def test_each_kind_of_pipe_reads_the_whole_input(self):
        shell = "%s %s summary %%s --json" % (sys.executable, TOOL)
        cases = [
            ("process substitution", shell % ("<(cat %s)" % self.path)),
            ("/dev/stdin", "cat %s | %s" % (self.path, shell % "/dev/stdin")),
            ("a FIFO written after it is opened",
             "mkfifo %(fifo)s && { sleep 0.3; cat %(path)s > %(fifo)s; } & %(run)s; wait"
             % {"fifo": os.path.join(self.dir, "fifo"), "path": self.path,
                "run": shell % os.path.join(self.dir, "fifo")}),
        ]
        for what, command in cases:
            with self.subTest(what):
                result = subprocess.run(["bash", "-c", command], capture_output=True,
                                        timeout=60)
                self.assertEqual(3000, self.records(result))

    def test_a_core_on_a_pipe_is_refused(self):
        result = run(["summary", "-"], stdin=core_head())
        self.assertEqual(2, result.returncode)
        self.assertIn(b"a core on a pipe", result.stderr)


def long_line_zip(length):
    """A small zip whose dump holds a line of length bytes between two records."""
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("main_entry.txt", MAIN_ENTRY)
        with archive.open(MAIN_ENTRY, "w", force_zip64=True) as main:
            main.write(BEGIN % GENERAL + RECORDS[0])
            stamp = b"2026-12-30 10:00:01.000 [12] "
            main.write(stamp)
            left = length - len(stamp) - 1
            block = b"a" * (1 << 20)
            while left > 0:
                main.write(block[:left])
                left -= len(block)
            main.write(b"\n" + RECORDS[2] + END % GENERAL)
    return stream.getvalue()


class LongLines(TempDir):
    def test_a_line_longer_than_a_buffer_is_passed_over_and_reported(self):
        longest = (64 << 20) + 1  # a whole buffer's line and its newline
        path = self.write("long.zip", long_line_zip(longest + 1))
        result, report = summary_json(path)
        self.assertEqual(1, result.returncode, result.stderr)
        general = report["dumps"][0]["sections"][0]
        self.assertEqual((2, len(RECORDS[0] + RECORDS[2]), [3]),
                         (general["records"], general["bytes"], general["malformed"]))
        self.assertIn(b"line 3: %d bytes, longer than any line a dump holds" % (longest + 1),
                      result.stderr)


class TextEncodings(TempDir):
    """CRLF line ends and a BOM read as the text they hold, with one warning; a message's own
    CR stays."""

    def test_crlf_and_bom(self):
        text = (header() + radio_log(b"12-30 10:00:00.500  1001  1250 D RILJ    : on\n") +
                dumpsys(service(SLOT, dump(RECORDS, [RECORDS[0]]))))
        _, expected = summary_json(self.write("lf.txt", text))
        cases = [("CRLF", text.replace(b"\n", b"\r\n"), b"has CRLF line ends"),
                 ("a BOM", b"\xef\xbb\xbf" + text, b"begins with a byte order mark"),
                 ("both", b"\xef\xbb\xbf" + text.replace(b"\n", b"\r\n"), b"CRLF")]
        for what, data, warning in cases:
            with self.subTest(what):
                result, report = summary_json(self.write("x.txt", data))
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(expected["dumps"], report["dumps"])
                self.assertEqual(1, result.stderr.count(warning), result.stderr)
                merged = run(["merge", self.write("x.txt", data), "--logcat"])
                self.assertIn(b"L 2026-12-30 10:00:00.500", merged.stdout)

    def test_a_messages_own_cr_stays(self):
        records = [line("2026-12-30 10:00:00.000", 1, b"progress\r"),
                   line("2026-12-30 10:00:01.000", 1, b"a\r\nb\r")]
        # An entry whose first line alone ends in CRLF is not a CRLF text.
        board = bugreport_zip(dump(), [("dumpstate_board.txt", b"state\r\n" + dump(records))])
        for what, name, data, file_name in (
                ("a dump", "cr.txt", dump(records), "1-general-buffer.txt"),
                ("after a first line in CRLF", "cr.zip", board, "2-general-buffer.txt")):
            with self.subTest(what):
                out = os.path.join(self.dir, "out")
                result = run(["extract", self.write(name, data), "--out", out])
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertNotIn(b"CRLF", result.stderr)
                with open(os.path.join(out, file_name), "rb") as extracted:
                    self.assertEqual(b"".join(records), extracted.read())


class ClockSteps(TempDir):
    """The order of the records is the truth: a step of the wall clock is reported with its
    size, and spans, rates and merge leave it out."""

    def test_a_step_back_and_a_step_forward(self):
        before = [line("2026-12-30 10:00:%02d.000" % i, 1, b"x" * 90) for i in range(30)]
        after = [line("2026-12-30 09:00:%02d.000" % i, 1, b"y" * 90) for i in range(1, 31)]
        later = [line("2026-12-31 09:00:%02d.000" % i, 1, b"z" * 90) for i in range(1, 11)]
        priority = [line("2026-12-30 09:00:15.500", 2, b"after the step")]
        path = self.write("steps.txt", dump(before + after + later, priority))
        result, report = summary_json(path, extra=["--horizon", "60s"])
        self.assertEqual(0, result.returncode, result.stderr)
        general = report["dumps"][0]["sections"][0]
        self.assertEqual(29 + 29 + 9, general["span_s"])
        self.assertEqual([{"record": 31, "step_s": -3628.0},
                          {"record": 61, "step_s": 86371.0}], general["clock_steps"])
        self.assertEqual(("2026-12-30 10:00:00.000", "2026-12-31 09:00:10.000"),
                         (general["first"], general["last"]))
        rate = general["bytes"] / 67
        self.assertAlmostEqual(rate, general["bytes_per_s"], places=2)
        self.assertEqual(-(-int(rate * 60) // 1024), report["recommended_bufsize_kib"])
        text = run(["summary", path]).stdout
        self.assertIn(b"the clock stepped back by 3628.000 s before record 31", text)
        merged = run(["merge", path]).stdout.splitlines()
        self.assertEqual(b"G 2026-12-30 10:00:00.000", merged[0][:25])
        self.assertEqual(b"P 2026-12-30 09:00:15.500 [2] after the step", merged[30 + 15])


    def test_stamps_that_jump_about_keep_few_steps(self):
        sys.path.insert(0, TOOLS)
        import ril_dovix_timeline
        steps = ril_dovix_timeline.Steps([0, 10 ** 9] * 5000)
        self.assertEqual((ril_dovix_timeline.MAX_STEPS, True), (len(steps.steps), steps.more))
        self.assertEqual(ril_dovix_timeline.MAX_STEPS + 1, len(steps.stretches))


class Refusals(TempDir):
    """What cannot be read or written at all: a sentence and exit status 2, no traceback."""

    def test_a_sentence_and_exit_2(self):
        data = bytearray(bugreport_zip(dump(RECORDS)))
        for magic, flags in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
            at = data.find(magic)
            while at >= 0:
                data[at + flags] |= 1  # the encrypted bit
                at = data.find(magic, at + 4)
        encrypted = self.write("encrypted.zip", bytes(data))
        plain = self.write("d.txt", dump(RECORDS))
        many = self.write("many.txt", dump([line("2026-12-30 10:00:00.000", 1, b"m" * 1000)] *
                                           100000))

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (100 << 20, 100 << 20))

        cases = [
            ("an encrypted zip", ["summary", encrypted], {}, b"the zip is encrypted"),
            ("a closed standard input", ["summary", "-"], {"stdin": subprocess.DEVNULL,
                                                           "closed": True},
             b"standard input: it is closed"),
            ("standard output on a full disk", ["summary", plain], {"stdout": "/dev/full"},
             b"No space left on device"),
            ("too little memory", ["extract", many, "--out", os.path.join(self.dir, "o")],
             {"preexec_fn": limited}, b"out of memory"),
        ]
        for what, args, how, sentence in cases:
            with self.subTest(what):
                command = [sys.executable, TOOL] + args
                if how.get("closed"):
                    command = ["bash", "-c", 'exec "$@" <&-', "-"] + command
                with open(how.get("stdout", os.devnull), "wb") as stdout:
                    result = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                                            stdin=subprocess.DEVNULL,
                                            preexec_fn=how.get("preexec_fn"), timeout=60)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(sentence, result.stderr)
                self.assertNotIn(b"Traceback", result.stderr)


class BugreportFolders(TempDir):
    def test_the_unzipped_folder_and_that_folder_zipped_read_as_the_zip(self):
        data = two_slot_zip()
        expected_result, expected = summary_json(self.write("b.zip", data))
        archive = zipfile.ZipFile(io.BytesIO(data))
        folder = os.path.join(self.dir, "bugreport-device")
        archive.extractall(folder)
        deeper = io.BytesIO()
        with zipfile.ZipFile(deeper, "w") as out:
            for name in archive.namelist():
                out.writestr("bugreport-device/" + name, archive.read(name))
        for what, path in (("the folder", folder),
                           ("the folder zipped", self.write("deeper.zip", deeper.getvalue())),
                           ("the folder above it", self.dir)):
            with self.subTest(what):
                if what == "the folder above it":
                    os.unlink(os.path.join(self.dir, "b.zip"))
                    os.unlink(os.path.join(self.dir, "deeper.zip"))
                result, report = summary_json(path)
                self.assertEqual(expected_result.returncode, result.returncode, result.stderr)
                self.assertEqual(expected, report)


class ExtractIntoAFolder(TempDir):
    def test_another_runs_files_are_replaced_and_others_refused(self):
        out = os.path.join(self.dir, "out")
        big = self.write("big.txt", dump(RECORDS) + dump(RECORDS))
        small = self.write("small.txt", dump(RECORDS))
        self.assertEqual(0, run(["extract", big, "--out", out]).returncode)
        self.assertEqual(0, run(["extract", small, "--out", out]).returncode)
        self.assertEqual(["1-general-buffer.txt", "1-priority-buffer.txt"],
                         sorted(os.listdir(out)))
        self.write("out/notes.txt", b"mine")
        result = run(["extract", big, "--out", out])
        self.assertEqual(2, result.returncode)
        self.assertIn(b"holds files that extract did not write (notes.txt)", result.stderr)
        self.assertEqual(0, run(["extract", big, "--out", out, "--force"]).returncode)
        self.assertEqual(5, len(os.listdir(out)))


class TornCore(TempDir):
    def test_every_command_exits_1_on_a_torn_core(self):
        # The core reader's text, as it ends on a torn record: torn once it has been read.
        walk = ("class walk:\n"
                "    def __init__(self, path, failure): self.torn, self.left = False, [%r]\n"
                "    def __iter__(self): return self\n"
                "    def __next__(self):\n"
                "        if self.left: return self.left.pop()\n"
                "        self.torn = True\n"
                "        raise StopIteration\n" % dump(RECORDS))
        prelude = ("sys.path.insert(0, %r); import ril_dovix_core; exec(%r); "
                   "ril_dovix_core.core_chunks = walk" % (TOOLS, walk))
        path = self.write("core", core_head())
        for command in (["summary", path], ["merge", path],
                        ["extract", path, "--out", os.path.join(self.dir, "out")]):
            with self.subTest(command[0]):
                result = run(command, prelude=prelude)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertNotIn(b"Error", result.stderr)
                self.assertTrue(result.stdout)
