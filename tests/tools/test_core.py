# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Tests of the core reader (`ril_dovix_report.py core`, tools/ril_dovix_core.py) and of the
debugger command (tools/ril_dovix_debugger.py): a program records known lines, writes dump() to
a file and is then cored (gcore, or the kernel after abort()) or attached to; what the reader
writes must be that file, byte for byte.

RIL_DOVIX_CORE_SUBJECT names the program (tests/programs/core_subject.cpp);
RIL_DOVIX_CORE_SUBJECT_LIBCXX, if set, the same program built with libc++. gdb and lldb are
Debian's."""

import contextlib
import glob
import io
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
TOOL = os.path.join(TOOLS, "ril_dovix_report.py")
DEBUGGER_SCRIPT = os.path.join(TOOLS, "ril_dovix_debugger.py")
sys.path.insert(0, TOOLS)
import elf_edit  # noqa: E402
import ril_dovix_core  # noqa: E402
import ril_dovix_input  # noqa: E402

SUBJECT = os.environ.get("RIL_DOVIX_CORE_SUBJECT")
SUBJECT_LIBCXX = os.environ.get("RIL_DOVIX_CORE_SUBJECT_LIBCXX")
GDB = shutil.which("gdb")
LLDB = shutil.which("lldb")


def lines(count, buffer="G", width=40):
    """count recorded messages of about width bytes, one with a newline inside."""
    result = []
    for number in range(count):
        text = "%s line %d " % (buffer, number)
        if number == 3:
            text += "with\\na second line"
        result.append("%s %s%s" % (buffer, text, "x" * max(0, width - len(text))))
    return "".join(line + "\n" for line in result)


def kernel_cores_here():
    with open("/proc/sys/kernel/core_pattern") as source:
        pattern = source.read().strip()
    return not pattern.startswith("|") and "/" not in pattern


class Subject:
    """The program, started in its own folder, recording stdin and dumping to dump.txt."""

    def __init__(self, folder, action, text, options=(), program=None, environment=None):
        self.folder = folder
        self.dump = os.path.join(folder, "dump.txt")
        env = dict(os.environ)
        env.update(environment or {})
        self.process = subprocess.Popen(
            [program or SUBJECT, action, self.dump] + list(options), cwd=folder,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.process.stdin.write(text.encode())
        self.process.stdin.close()
        if action not in ("abort", "crash"):
            ready = self.process.stdout.readline()
            if ready != b"ready\n":
                self.close()
                raise AssertionError("the program did not get ready: %r" % ready)

    def gcore(self):
        prefix = os.path.join(self.folder, "core")
        subprocess.run(["gcore", "-o", prefix, str(self.process.pid)], check=True,
                       capture_output=True, timeout=120)
        return "%s.%d" % (prefix, self.process.pid)

    def kernel_core(self):
        self.process.wait(timeout=60)
        found = glob.glob(os.path.join(self.folder, "core*"))
        if not found:
            raise unittest.SkipTest("abort() left no core here (core_pattern, or a limit)")
        return found[0]

    def expected(self):
        with open(self.dump, "rb") as source:
            return source.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=60)
        self.process.stdout.close()


def run_tool(*arguments, **options):
    """The report tool's run with arguments; whatever it ends with, never a traceback."""
    result = subprocess.run([sys.executable, TOOL] + list(arguments), capture_output=True,
                            timeout=options.pop("timeout", 120), **options)
    if b"Traceback" in result.stderr:
        raise AssertionError("a traceback: %s" % result.stderr.decode("utf-8", "replace"))
    return result


def read_core(core, *extra, **options):
    return run_tool("core", core, *extra, **options)


def library_of(program):
    """The libril_dovix that program loads."""
    found = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return next(line.split()[2] for line in found.splitlines() if "libril_dovix.so" in line)


@unittest.skipUnless(SUBJECT and shutil.which("gcore"), "needs RIL_DOVIX_CORE_SUBJECT and gdb")
class CoreReader(unittest.TestCase):
    """A table of processes, each cored and read back against its own dump()."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def subject(self, action, text, options=(), **kwargs):
        subject = Subject(self.folder, action, text, options, **kwargs)
        self.addCleanup(subject.close)
        return subject

    def library_copy(self, *objcopy):
        """A copy of the library the program loads, passed through objcopy with the arguments
        objcopy, in a folder of its own; returns the folder and the copy."""
        path = library_of(SUBJECT)
        folder = tempfile.mkdtemp(dir=self.folder)
        copy = os.path.join(folder, os.path.basename(path))
        shutil.copy(path, copy)
        subprocess.run(["objcopy"] + list(objcopy) + [copy], check=True, capture_output=True)
        return folder, copy

    def test_lib_reads_a_build_without_the_note(self):
        # A build from before the note: the library file's symbols find the instance.
        folder, copy = self.library_copy("--remove-section=.note.ril_dovix.record")
        subject = self.subject("wait", lines(20) + lines(3, "P"),
                               environment={"LD_LIBRARY_PATH": folder})
        core = subject.gcore()
        without = read_core(core)
        self.assertEqual(2, without.returncode)
        self.assertIn(b"--lib", without.stderr)
        result = read_core(core, "--lib", copy)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(subject.expected(), result.stdout)

    CASES = [
        # name, action, recorded text, program options, what stderr must say
        ("waiting", "wait", lines(40) + lines(5, "P"), [], None),
        ("wedged_in_a_dump_on_a_full_pipe", "wedge", lines(400, width=100), [],
         b"General Buffer: its mutex was held by thread"),
        ("empty_buffers", "wait", "", [], None),
        ("priority_buffer_only", "wait", lines(7, "P"), [], None),
        ("recording_switched_off", "wait", lines(5), ["--disable"], b"switched off"),
        ("name_of_400_bytes", "wait", lines(5), ["--name-bytes", "400"], None),
        ("limit_of_1_kib", "wait", lines(200) + lines(100, "P"), ["--bufsize", "1"], None),
        ("abort", "abort", lines(30) + lines(3, "P"), [], None),
        ("stripped_library_removed_before_the_read", "wait", lines(20), [], None),
    ]

    def test_each_case_reads_back_what_dump_wrote(self):
        for name, action, text, options, said in self.CASES:
            with self.subTest(name):
                environment = {}
                if name.startswith("stripped"):
                    environment["LD_LIBRARY_PATH"] = self.library_copy("--strip-all")[0]
                if action == "abort" and not kernel_cores_here():
                    print("skipped %s: core_pattern hands cores to a handler" % name)
                    continue
                subject = Subject(self.folder, action, text, options,
                                  environment=environment)
                try:
                    core = subject.kernel_core() if action == "abort" else subject.gcore()
                finally:
                    subject.close()
                if environment:
                    # The process ran on the stripped copy, which is gone before the read.
                    with open(core, "rb") as source:
                        files = [name for _, _, _, name in
                                 ril_dovix_core.CoreMemory(source, core).files]
                    self.assertTrue(any(name.startswith(environment["LD_LIBRARY_PATH"])
                                        for name in files), files)
                    shutil.rmtree(environment["LD_LIBRARY_PATH"])
                result = read_core(core)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(subject.expected(), result.stdout)
                if said:
                    self.assertIn(said, result.stderr)
                for leftover in glob.glob(os.path.join(self.folder, "core*")):
                    os.unlink(leftover)

    @unittest.skipUnless(SUBJECT_LIBCXX, "needs RIL_DOVIX_CORE_SUBJECT_LIBCXX")
    def test_libcxx_build(self):
        # Short and long strings both: libc++ keeps up to 22 bytes inline.
        text = lines(30) + "G short\n" + lines(4, "P", width=200)
        subject = self.subject("wait", text, program=SUBJECT_LIBCXX)
        result = read_core(subject.gcore())
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(subject.expected(), result.stdout)

    def test_no_instance_yet(self):
        subject = self.subject("wait", "", ["--no-instance"])
        result = read_core(subject.gcore())
        self.assertEqual(2, result.returncode)
        self.assertIn(b"no instance yet", result.stderr)
        self.assertEqual(b"", result.stdout)

    def test_a_record_that_ended_is_said_to_have_ended(self):
        subject = self.subject("exit", lines(5))
        result = read_core(subject.gcore())
        self.assertEqual(2, result.returncode)
        self.assertIn(b"the record has ended: exit or unload had begun", result.stderr)

    def test_other_commands_take_a_core_as_input(self):
        subject = self.subject("wait", lines(10) + lines(2, "P"))
        core = subject.gcore()
        dump = subject.expected()
        for command in (["summary"], ["merge"], ["extract", "--out", "x"]):
            with self.subTest(command[0]):
                on_core = run_tool(command[0], core, *command[1:], cwd=self.folder)
                shutil.rmtree(os.path.join(self.folder, "x"), ignore_errors=True)
                on_dump = run_tool(command[0], subject.dump, *command[1:], cwd=self.folder)
                shutil.rmtree(os.path.join(self.folder, "x"), ignore_errors=True)
                self.assertEqual(0, on_core.returncode, on_core.stderr)
                self.assertEqual(on_dump.stdout, on_core.stdout)
        self.assertTrue(dump)

    def test_what_is_no_core_is_refused(self):
        text = os.path.join(self.folder, "text")
        with open(text, "wb") as out:
            out.write(b"not a core\n" * 10)
        for path in (text, SUBJECT, os.path.join(self.folder, "missing")):
            with self.subTest(path):
                result = read_core(path)
                self.assertEqual(2, result.returncode)
                self.assertIn(b"ril_dovix_report: ", result.stderr)


@unittest.skipUnless(SUBJECT, "needs RIL_DOVIX_CORE_SUBJECT")
class CrashWhileRecording(unittest.TestCase):
    """Torn states as crashes make them: kernel cores of a process that aborts while four threads
    record into both buffers (RIL_DOVIX_CRASH_RUNS of them, 20 by default). Each is read whole,
    with both sections well formed, or said to be torn; never a crash or a hang of the reader."""

    RECORD = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] thread \d line \d+\n")
    SECTION = re.compile(rb"========== Haldebug Begin Dump (.*) ==========\n((?:.*\n)*?)"
                         rb"========== Haldebug End Dump \1 ==========\n")

    def test_each_core_is_whole_or_said_to_be_torn(self):
        if not kernel_cores_here():
            self.skipTest("core_pattern hands cores to a handler")
        statuses, appended = [], 0
        for run in range(int(os.environ.get("RIL_DOVIX_CRASH_RUNS", "20"))):
            folder = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, folder)
            subject = Subject(folder, "crash", "", ["--bufsize", "4", "--after",
                                                    str(500 + 250 * run)])
            try:
                core = subject.kernel_core()
            finally:
                subject.close()
            result = read_core(core)
            with self.subTest(run=run):
                self.assertIn(result.returncode, (0, 1), result.stderr)
                # Whole or torn, every line written is a whole record: a torn walk stops before
                # what it cannot read, and keeps the line being appended.
                sections = [match for match in self.SECTION.finditer(result.stdout)]
                self.assertEqual([b"General Buffer", b"Priority Buffer"],
                                 [match.group(1) for match in sections])
                self.assertEqual(len(result.stdout), sum(len(m.group(0)) for m in sections))
                for match in sections:
                    body = match.group(2)
                    self.assertEqual(body, b"".join(self.RECORD.findall(body)))
                    # Past the limit by the line being appended at most.
                    self.assertLessEqual(len(body), 4096 if result.returncode == 0 else 4096 + 64)
                if result.returncode == 1:
                    self.assertIn(b"torn", result.stderr)
                    appended += b"was being appended" in result.stderr
            statuses.append(result.returncode)
            os.unlink(core)
        print("\ncores read whole: %d, torn: %d (of them with the line being appended kept: %d)"
              % (statuses.count(0), statuses.count(1), appended))


NOTE_LIBRARIES = [path for path in os.environ.get("RIL_DOVIX_NOTE_LIBRARIES", "").split(
    os.pathsep) if path]


class LibraryNote(unittest.TestCase):
    """The note in built libraries (RIL_DOVIX_NOTE_LIBRARIES: stripped, linked with
    --gc-sections by ld.bfd and lld, built for aarch64 and armhf): in the first page, and naming
    an aligned instance and a pointer inside the library's segments."""

    @unittest.skipUnless(NOTE_LIBRARIES, "needs RIL_DOVIX_NOTE_LIBRARIES")
    def test_each_library_carries_the_note(self):
        for path in NOTE_LIBRARIES:
            with self.subTest(path):
                with open(path, "rb") as source:
                    image = source.read()
                header = ril_dovix_core.ElfHeader(image)
                found = ril_dovix_core.note_in_file(image, header)
                self.assertIsNotNone(found, "no note")
                desc, address = found
                self.assertLess(address + len(desc), 4096)
                note = ril_dovix_core.Descriptor(desc, address, header.pointer)
                loads = [(vaddr, memsz) for kind, _, vaddr, _, memsz in
                         header.segments(image[header.phoff:header.phoff +
                                               header.phnum * header.phentsize])
                         if kind == ril_dovix_core.PT_LOAD]
                for place, alignment in ((note.published, 64), (note.enabled, header.pointer)):
                    self.assertEqual(0, place % alignment)
                    self.assertGreaterEqual(place, 4096)
                    self.assertTrue(any(vaddr <= place < vaddr + memsz
                                        for vaddr, memsz in loads), hex(place))


class PatchedCore:
    """A core of the waiting program and the places of its General Buffer, found by the reader's
    own walk; copy() makes a patched copy of it."""

    def __init__(self, core, folder):
        self.core = core
        self.folder = folder
        walk = ril_dovix_core.open_core(core)
        self.dump = b"".join(walk)
        self.memory = walk.memory
        self.d = walk.d
        self.word = "<Q" if self.d.pointer == 8 else "<I"
        self.buffer = walk.pointer(self.d.published + self.d.pub_buffers)
        self.used = self.buffer + self.d.rb_used
        self.limit = self.buffer + self.d.rb_max
        self.head = self.buffer + self.d.rb_data
        self.nodes = []
        self.lengths = []
        node = walk.pointer(self.head + self.d.list_first)
        while node != self.head:
            self.nodes.append(node)
            self.lengths.append(walk._string(node + self.d.node_value)[1])
            node = walk.pointer(node + self.d.node_next)

    def copy(self, name, patches=()):
        """A copy of the core with each patch (address, value[, struct format]) written in."""
        copy = os.path.join(self.folder, name)
        shutil.copy(self.core, copy)
        with open(copy, "r+b") as out:
            for address, value, *fmt in patches:
                out.seek(self.memory.file_offset(address, self.d.pointer))
                out.write(struct.pack(fmt[0] if fmt else self.word, value))
        return copy

    def edited(self, name, edit):
        """A copy of the core whose bytes edit(elf_edit.Core) has changed."""
        with open(self.core, "rb") as source:
            core = elf_edit.Core(source.read())
        edit(core)
        copy = os.path.join(self.folder, name)
        with open(copy, "wb") as out:
            out.write(core.data)
        return copy

    def library_start(self):
        """Where the core maps the library's first page."""
        name = os.path.basename(os.path.realpath(library_of(SUBJECT)))
        return next(start for start, _, page, path in self.memory.files
                    if page == 0 and os.path.basename(path) == name)


@unittest.skipUnless(SUBJECT and shutil.which("gcore"), "needs RIL_DOVIX_CORE_SUBJECT and gdb")
class TornCore(unittest.TestCase):
    """States that a crash inside an append, or damage, leaves, made by patching a core: each is
    reported with exit status 1, without a crash or a hang, after what could be read; and cores
    damaged or cut in their ELF structure."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        # One line of 20000 bytes, to be read across many segments.
        subject = Subject(cls.folder, "wait", lines(12) + lines(1, width=20000) + lines(2))
        try:
            cls.original = PatchedCore(subject.gcore(), cls.folder)
            cls.dump = subject.expected()
        finally:
            subject.close()
        assert cls.original.dump == cls.dump

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def cases(self):
        c, d, nodes, huge = self.original, self.original.d, self.original.nodes, self.huge()
        return [
            # name, patches (address, value[, format]), what stderr must say
            ("tail_half_linked", [(c.head + d.list_last, nodes[-2])], b"last link"),
            ("back_link_not_yet_set", [(nodes[5] + d.node_prev, nodes[1])], b"back link"),
            ("count_not_yet_updated", [(c.head + d.list_count, len(nodes) - 1)],
             b"the list counts %d" % (len(nodes) - 1)),
            ("used_bytes_not_yet_updated", [(c.used, 7, "<Q")], b"usedBytes"),
            ("used_bytes_above_max_bytes", [(c.used, huge, "<Q")], b"above maxBytes"),
            ("cycle", [(nodes[6] + d.node_next, nodes[2])], b"back link"),
            ("cycle_with_its_back_links", [(nodes[6] + d.node_next, nodes[2]),
                                           (nodes[2] + d.node_prev, nodes[6])], b"a cycle"),
            ("cycle_with_its_back_links_a_count_and_max_bytes_damaged",
             [(nodes[6] + d.node_next, nodes[2]), (nodes[2] + d.node_prev, nodes[6]),
              (c.head + d.list_count, huge), (c.limit, huge, "<Q"), (c.used, huge, "<Q")],
             b"a cycle"),
            ("count_beyond_max_bytes", [(c.head + d.list_count, 1 << 30)], b"more than maxBytes"),
            ("max_bytes_beyond_any_buffer", [(c.limit, huge, "<Q")],
             b"above the largest limit a buffer can have"),
            ("line_longer_than_any_buffer", [(nodes[3] + d.node_value + d.str_length, huge),
                                             (c.limit, huge, "<Q")], b"cannot be read"),
            ("wild_next_pointer", [(nodes[4] + d.node_next, 0xDEAD0000)], b"cannot be read"),
            ("wild_string_pointer", [(nodes[3] + d.node_value + d.str_data, 0xDEAD0000)],
             b"cannot be read"),
            ("null_first_link", [(c.head + d.list_first, 0)], b"cannot be read"),
        ]

    def test_each_torn_state_is_reported(self):
        for name, patches, said in self.cases():
            with self.subTest(name):
                result = read_core(self.original.copy("patched", patches), timeout=30)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertIn(b"torn", result.stderr)
                # Nothing blames a crash: the core is a gcore of a process at rest.
                self.assertNotIn(b"crash", result.stderr)
                self.assertIn(b"memory is damaged", result.stderr)
                # The Begin banner and the lines before the fault come first; nothing runs on.
                self.assertTrue(result.stdout.startswith(self.dump[:57]), result.stdout[:100])
                self.assertLess(len(result.stdout), 2 * len(self.dump))

    def huge(self):
        """A count or a length far beyond any buffer, that a pointer-wide field can hold."""
        return 1 << 40 if self.original.d.pointer == 8 else 1 << 31

    def test_the_line_being_appended_is_kept_and_marked(self):
        # An append into a full buffer: the new line linked and counted, the oldest not yet
        # evicted, so that the lines hold more than maxBytes by the last one.
        c = self.original
        total = sum(c.lengths)
        states = [
            ("used_bytes_raised", [(c.limit, total - c.lengths[-1], "<Q")],
             b"the oldest lines not yet evicted): it is kept, its %d bytes whole" % c.lengths[-1]),
            ("used_bytes_not_yet_raised", [(c.limit, total - c.lengths[-1], "<Q"),
                                           (c.used, total - c.lengths[-1], "<Q")],
             b"not yet evicted; usedBytes not yet raised): it is kept"),
            ("not_yet_counted", [(c.head + c.d.list_count, len(c.nodes) - 1)],
             b"(the list's count not yet raised): it is kept"),
        ]
        for name, patches, said in states:
            with self.subTest(name):
                result = read_core(c.copy("appending", patches))
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertEqual(self.dump, result.stdout)
                self.assertIn(b"General Buffer: line %d, the last, was being appended"
                              % len(c.nodes), result.stderr)
                self.assertIn(said, result.stderr)

    def test_a_descriptor_that_does_not_hold_is_refused(self):
        fields = ril_dovix_core.Descriptor.FIELDS
        for field, value, said in (("version", 2, b"version 2"),
                                   ("pointer", 3, b"3-byte pointers in a"),
                                   ("buffer_count", 0, b"does not hold together"),
                                   ("node_value", 1 << 20, b"does not hold together")):
            with self.subTest(field):
                copy = self.original.copy("descriptor", [
                    (self.original.d.address + 4 * fields.index(field), value, "<I")])
                result = read_core(copy)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(said, result.stderr)

    def test_a_core_cut_short_is_read_as_far_as_it_goes(self):
        # Cut points in the ELF header, the program headers, the notes, at each segment's edges
        # and through the memory, read alone and with --lib (the library's first page and the
        # descriptor are then missing from most cuts).
        with open(self.original.core, "rb") as source:
            data = source.read()
        core = elf_edit.Core(data)
        headers = core.headers()
        points = {10, 52, 63, 64, core.phoff + 1, core.header_offset(len(headers)) - 1}
        for header in headers:
            points |= {header["offset"] + 1, header["offset"] + header["filesz"] - 1}
        points |= set(range(0, len(data), len(data) // 24))
        points.add(self.original.memory.file_offset(self.original.nodes[6], 8))
        # gcore writes section headers after the segments: a cut there takes nothing the
        # reader needs.
        reach = max(header["offset"] + header["filesz"] for header in headers)
        library = library_of(SUBJECT)
        cut = os.path.join(self.folder, "cut")
        for point in sorted(p for p in points if 0 < p < len(data)):
            with open(cut, "wb") as out:
                out.write(data[:point])
            for extra in ([], ["--lib", library]):
                with self.subTest(point=point, lib=bool(extra)):
                    result = read_core(cut, *extra)
                    self.assertIn(result.returncode, (0, 1, 2), result.stderr)
                    if result.returncode or point < reach:
                        self.assertTrue(result.stderr.startswith(b"ril_dovix_report: "))
                    if result.returncode != 2 and point < reach:
                        self.assertIn(b"the core is cut short", result.stderr)
                    if result.returncode == 0:
                        self.assertEqual(self.dump, result.stdout)

    def test_a_read_across_thousands_of_adjacent_segments(self):
        # The heap split into segments of 12 bytes: every line, and many a pointer, is read
        # across several of them, the line of 20000 bytes across 1667.
        def split_heap(core):
            index, header = core.load_holding(self.original.nodes[0])
            core.split(index, max(12, header["filesz"] // 60000 + 1))
        result = read_core(self.original.edited("split", split_heap))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(self.dump, result.stdout)

    def test_lib_is_checked_against_the_core(self):
        library = library_of(SUBJECT)
        right = read_core(self.original.core, "--lib", library)
        self.assertEqual(0, right.returncode, right.stderr)
        self.assertEqual(self.dump, right.stdout)
        # Another build of the same name: refused with both build ids (or, built for the other
        # word size, as that).
        other = library_of(SUBJECT_LIBCXX)
        wrong = read_core(self.original.core, "--lib", other)
        self.assertEqual(2, wrong.returncode, wrong.stderr)
        self.assertEqual(b"", wrong.stdout)
        with open(other, "rb") as source:
            pointer = ril_dovix_core.ElfHeader(source.read(64)).pointer
        if pointer != self.original.d.pointer:
            self.assertIn(b"-bit library, the memory a", wrong.stderr)
            return
        self.assertIn(b"is not the library that the memory maps", wrong.stderr)
        for path in (library, other):
            self.assertIn(build_id(path).encode(), wrong.stderr)

    def test_lib_reads_a_core_without_the_librarys_first_page(self):
        # As a coredump_filter without the ELF headers leaves it: neither the note nor the
        # build id is in the core, and the reader says that it cannot check --lib.
        start = self.original.library_start()
        copy = self.original.edited("no-first-page",
                                    lambda core: core.leave_out(core.load_holding(start)[0]))
        without = read_core(copy)
        self.assertEqual(2, without.returncode, without.stderr)
        self.assertIn(b"try --lib", without.stderr)
        result = read_core(copy, "--lib", library_of(SUBJECT))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(self.dump, result.stdout)
        self.assertIn(b"the memory does not hold the build id of the library mapped at 0x%x"
                      % start, result.stderr)

    def test_out_is_written_whole_or_not_at_all(self):
        out = os.path.join(self.folder, "out.txt")
        no_instance = self.original.copy("no-instance", [
            (self.original.d.published + self.original.d.pub_instance, 0)])
        ended = self.original.copy("ended", [
            (self.original.d.published + self.original.d.pub_buffers + v * self.original.d.pointer,
             0) for v in range(self.original.d.buffer_count)])
        for core, said in ((no_instance, b"no instance yet"), (ended, b"the record has ended")):
            with self.subTest(said.decode()):
                with open(out, "wb") as stream:
                    stream.write(b"an earlier dump\n")
                result = read_core(core, "--out", out)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(said, result.stderr)
                with open(out, "rb") as stream:
                    self.assertEqual(b"an earlier dump\n", stream.read())
        self.assertEqual([], [name for name in os.listdir(self.folder) if name.startswith(".")])
        # A device is written to, not replaced.
        result = read_core(self.original.core, "--out", os.devnull)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))

    def test_what_is_not_a_regular_file_is_refused_at_once(self):
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        self.addCleanup(os.unlink, fifo)
        for arguments in ([fifo], [self.original.core, "--lib", fifo], ["/dev/zero"]):
            with self.subTest(arguments):
                result = read_core(*arguments, timeout=20)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(b"is read by random access", result.stderr)
        # As the report tool hands it an input it opened once.
        stream, regular = ril_dovix_input.open_source(fifo, None)
        with stream:
            self.assertFalse(regular)
            self.assertFalse(ril_dovix_core.is_core(fifo))
            with self.assertRaisesRegex(ValueError, "random access"):
                ril_dovix_core.core_chunks(fifo, ValueError, source=stream)

    def test_core_text_tells_whether_the_record_was_torn(self):
        torn = self.original.copy("torn", [(self.original.used, 7, "<Q")])
        for core, expected in ((self.original.core, False), (torn, True)):
            with self.subTest(torn=expected):
                with open(core, "rb") as source:
                    self.assertTrue(ril_dovix_core.is_core_head(source.read(
                        ril_dovix_core.CORE_HEAD_BYTES)))
                    text = ril_dovix_core.core_chunks(core, ValueError, source=source)
                    with contextlib.redirect_stderr(io.StringIO()):
                        self.assertEqual(self.dump[:57], b"".join(text)[:57])
                self.assertIs(expected, text.torn)


    def test_debuggers_read_a_damaged_core(self):
        # A length of 2^40 under a limit as large; a cycle with its back links, the count and
        # maxBytes damaged. Neither debugger is asked for more than a buffer can hold, and each
        # walk ends.
        c, d, nodes, huge = self.original, self.original.d, self.original.nodes, self.huge()
        cases = [
            ("length", [(nodes[3] + d.node_value + d.str_length, huge), (c.limit, huge, "<Q")],
             b"cannot be read"),
            ("cycle", [(nodes[6] + d.node_next, nodes[2]), (nodes[2] + d.node_prev, nodes[6]),
                       (c.head + d.list_count, huge), (c.limit, huge, "<Q")], b"a cycle"),
        ]
        for name, patches, said in cases:
            core = c.copy("damaged-" + name, patches)
            for debugger in ("gdb", "lldb"):
                with self.subTest(name, debugger=debugger):
                    if {"gdb": GDB, "lldb": LLDB}[debugger] is None:
                        self.skipTest("%s is not installed" % debugger)
                    out = os.path.join(self.folder, "out-%s-%s" % (name, debugger))
                    result = subprocess.run(debugger_on_core(debugger, core, out),
                                            capture_output=True, timeout=120,
                                            env=debugger_environment(debugger))
                    output = result.stdout + result.stderr
                    self.assertEqual(0, result.returncode, output)
                    self.assertNotIn(b"Traceback", output)
                    self.assertIn(said, output)
                    with open(out, "rb") as source:
                        self.assertTrue(source.read().startswith(self.dump[:57]))


def debugger_on_core(debugger, core, out):
    """The command that reads the record of core into out with ril_dovix_dump."""
    if debugger == "gdb":
        return [GDB, "-batch", "-nx", SUBJECT, core, "-ex", "source " + DEBUGGER_SCRIPT,
                "-ex", "ril_dovix_dump " + out]
    return [LLDB, "--batch", "--core", core, SUBJECT, "-o",
            "command script import " + DEBUGGER_SCRIPT, "-o", "ril_dovix_dump " + out]


def debugger_environment(debugger):
    return lldb_environment() if debugger == "lldb" else dict(os.environ)


def build_id(path):
    """The GNU build id of the ELF file at path, as readelf prints it."""
    shown = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", shown).group(1)


def lldb_environment():
    """lldb's Python module on the path: `lldb -P` names its folder, but Debian's lldb-14 names
    one that does not exist, so the folder under /usr/lib/llvm-* that holds it is taken then;
    Debian's own modules (six) come after it."""
    folder = subprocess.run([LLDB, "-P"], capture_output=True, text=True).stdout.strip()
    if not os.path.exists(os.path.join(folder, "lldb", "embedded_interpreter.py")):
        found = sorted(glob.glob("/usr/lib/llvm-*/lib/python3*/dist-packages/lldb/"
                                 "embedded_interpreter.py"))
        folder = os.path.dirname(os.path.dirname(found[-1])) if found else folder
    return dict(os.environ, PYTHONPATH=folder + os.pathsep + "/usr/lib/python3/dist-packages")


@unittest.skipUnless(SUBJECT, "needs RIL_DOVIX_CORE_SUBJECT")
class Debuggers(unittest.TestCase):
    """ril_dovix_dump in gdb and lldb, on a live process, waiting or wedged in a dump."""

    def commands(self, debugger, pid, out):
        if debugger == "gdb":
            return [GDB, "-p", str(pid), "-batch", "-nx", "-ex", "source " + DEBUGGER_SCRIPT,
                    "-ex", "ril_dovix_dump " + out], dict(os.environ)
        return [LLDB, "-p", str(pid), "--batch", "-o",
                "command script import " + DEBUGGER_SCRIPT, "-o",
                "ril_dovix_dump " + out], lldb_environment()

    def test_live_process(self):
        for debugger, path in (("gdb", GDB), ("lldb", LLDB)):
            for action, text in (("wait", lines(30) + lines(4, "P")),
                                 ("wedge", lines(400, width=100))):
                with self.subTest(debugger=debugger, action=action):
                    if path is None:
                        self.skipTest("%s is not installed" % debugger)
                    folder = tempfile.mkdtemp()
                    self.addCleanup(shutil.rmtree, folder)
                    subject = Subject(folder, action, text)
                    self.addCleanup(subject.close)
                    out = os.path.join(folder, "live.txt")
                    command, env = self.commands(debugger, subject.process.pid, out)
                    result = subprocess.run(command, capture_output=True, timeout=120, env=env)
                    self.assertTrue(os.path.exists(out), result.stdout + result.stderr)
                    with open(out, "rb") as source:
                        self.assertEqual(subject.expected(), source.read())
                    # Detached, the process goes on.
                    self.assertIsNone(subject.process.poll())
                    subject.process.send_signal(signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
