# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Tests of the core reader (`ril_dovix_report.py core`, tools/ril_dovix_core.py) and of the
debugger command (tools/ril_dovix_debugger.py): a program records known lines, writes dump() to
a file and is then cored (gcore, or the kernel after abort()) or attached to; what the reader
writes must be that file, byte for byte.

RIL_DOVIX_CORE_SUBJECT names the program (tests/programs/core_subject.cpp);
RIL_DOVIX_CORE_SUBJECT_LIBCXX, if set, the same program built with libc++. gdb and lldb are
Debian's."""

import glob
import os
import re
import shutil
import signal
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
import ril_dovix_core  # noqa: E402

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


def read_core(core, *extra):
    return subprocess.run([sys.executable, TOOL, "core", core] + list(extra),
                          capture_output=True, timeout=120)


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
        found = subprocess.run(["ldd", SUBJECT], capture_output=True, text=True).stdout
        path = next(line.split()[2] for line in found.splitlines() if "libril_dovix.so" in line)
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
                    files = [name for _, _, _, name in ril_dovix_core.CoreMemory(core).files]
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
                on_core = subprocess.run([sys.executable, TOOL, command[0], core] + command[1:],
                                         capture_output=True, timeout=60, cwd=self.folder)
                shutil.rmtree(os.path.join(self.folder, "x"), ignore_errors=True)
                on_dump = subprocess.run([sys.executable, TOOL, command[0], subject.dump] +
                                         command[1:], capture_output=True, timeout=60,
                                         cwd=self.folder)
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
        statuses = []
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
                if result.returncode == 1:
                    self.assertIn(b"torn", result.stderr)
                else:
                    sections = [match for match in self.SECTION.finditer(result.stdout)]
                    self.assertEqual([b"General Buffer", b"Priority Buffer"],
                                     [match.group(1) for match in sections])
                    self.assertEqual(len(result.stdout), sum(len(m.group(0)) for m in sections))
                    for match in sections:
                        body = match.group(2)
                        self.assertLessEqual(len(body), 4096)
                        self.assertEqual(body, b"".join(self.RECORD.findall(body)))
            statuses.append(result.returncode)
            os.unlink(core)
        print("\ncores read whole: %d, torn: %d" % (statuses.count(0), statuses.count(1)))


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
    own walk; patch() writes into a copy."""

    def __init__(self, core):
        self.core = core
        walk = ril_dovix_core.open_core(core)
        list(walk)
        self.memory = walk.memory
        self.d = walk.d
        self.word = "<Q" if self.d.pointer == 8 else "<I"
        self.buffer = walk.pointer(self.d.published + self.d.pub_buffers)
        self.head = self.buffer + self.d.rb_data
        self.nodes = []
        node = walk.pointer(self.head + self.d.list_first)
        while node != self.head:
            self.nodes.append(node)
            node = walk.pointer(node + self.d.node_next)

    def patch(self, copy, address, value, fmt=None):
        at = self.memory.file_offset(address, self.d.pointer)
        with open(copy, "r+b") as out:
            out.seek(at)
            out.write(struct.pack(fmt or self.word, value))


@unittest.skipUnless(SUBJECT and shutil.which("gcore"), "needs RIL_DOVIX_CORE_SUBJECT and gdb")
class TornCore(unittest.TestCase):
    """States that a crash inside an append leaves, made by patching a core: each is reported
    with exit status 1, without a crash or a hang, after what could be read."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        subject = Subject(cls.folder, "wait", lines(12))
        try:
            cls.original = PatchedCore(subject.gcore())
            cls.dump = subject.expected()
        finally:
            subject.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def cases(self):
        c, d, nodes = self.original, self.original.d, self.original.nodes
        return [
            # name, patches (address, value[, format]), what stderr must say
            ("tail_half_linked", [(c.head + d.list_last, nodes[-2])], b"last link"),
            ("back_link_not_yet_set", [(nodes[5] + d.node_prev, nodes[1])], b"back link"),
            ("count_not_yet_updated", [(c.head + d.list_count, len(nodes) - 1)],
             b"the list counts %d" % (len(nodes) - 1)),
            ("used_bytes_not_yet_updated", [(c.buffer + d.rb_used, 7, "<Q")], b"usedBytes"),
            ("used_bytes_above_max_bytes", [(c.buffer + d.rb_used, 1 << 40, "<Q")],
             b"above maxBytes"),
            ("cycle", [(nodes[6] + d.node_next, nodes[2])], b"back link"),
            ("cycle_with_its_back_links", [(nodes[6] + d.node_next, nodes[2]),
                                           (nodes[2] + d.node_prev, nodes[6])],
             b"does not close"),
            ("count_beyond_max_bytes", [(c.head + d.list_count, 1 << 30)], b"more than maxBytes"),
            ("wild_next_pointer", [(nodes[4] + d.node_next, 0xDEAD0000)], b"cannot be read"),
            ("wild_string_pointer", [(nodes[3] + d.node_value + d.str_data, 0xDEAD0000)],
             b"cannot be read"),
            ("null_first_link", [(c.head + d.list_first, 0)], b"cannot be read"),
        ]

    def test_each_torn_state_is_reported(self):
        for name, patches, said in self.cases():
            with self.subTest(name):
                copy = os.path.join(self.folder, "patched")
                shutil.copy(self.original.core, copy)
                for patch in patches:
                    self.original.patch(copy, *patch)
                result = read_core(copy)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertIn(b"torn", result.stderr)
                # The Begin banner and the lines before the fault come first.
                self.assertTrue(result.stdout.startswith(self.dump[:57]), result.stdout[:100])

    def test_an_unknown_descriptor_version_is_refused(self):
        copy = os.path.join(self.folder, "version")
        shutil.copy(self.original.core, copy)
        self.original.patch(copy, self.original.d.address, 2, "<I")
        result = read_core(copy)
        self.assertEqual(2, result.returncode)
        self.assertIn(b"version 2", result.stderr)

    def test_a_core_cut_short_is_read_as_far_as_it_goes(self):
        copy = os.path.join(self.folder, "cut")
        with open(self.original.core, "rb") as source, open(copy, "wb") as out:
            data = source.read()
            out.write(data[:self.original.memory.file_offset(self.original.nodes[6], 8)])
        result = read_core(copy)
        self.assertIn(result.returncode, (1, 2), result.stderr)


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
