#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""The core reader's mutation run: cores of tests/programs/core_subject.cpp (gcore of a waiting
process, of one running a library without the record's note, read with --lib, and a kernel core
of one that aborted), each changed in one place (its ELF header, its program headers, its notes,
its segments, the record's memory, the --lib file) or cut short, then read by
`ril_dovix_report.py core`, by `summary` and, for a share of the record's mutations, by gdb's
ril_dovix_dump. Each read is bounded in time and memory; none may end in a traceback, a hang, a
signal, an exit status other than 0, 1 or 2, or a failing status without a sentence.

Usage: core_mutation.py --subject PROGRAM [--subject PROGRAM...] [--runs N] [--seed S]
                        [--jobs J] [--keep DIR] [--tools DIR]
The run prints its seed; --seed repeats a run on the same cores' layout. --keep DIR keeps each
failing input there; --tools DIR reads with the readers of another tools/ folder.
"""

import argparse
import concurrent.futures
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import elf_edit  # noqa: E402
import test_core  # noqa: E402
from test_core import Subject, library_of, lines  # noqa: E402

ril_dovix_core = test_core.ril_dovix_core
TOOLS = test_core.TOOLS
TIME_LIMIT_S = 30
RSS_LIMIT_BYTES = 256 << 20
GDB_SHARE = 8  # one record mutation in this many is read by gdb as well
KINDS = ("header", "program-headers", "notes", "segments", "record", "cut", "library")


class Seed:
    """A core to mutate, with what the reader needs beside it (the --lib file) and the places of
    its record, found by the reader's own walk of the unchanged core."""

    def __init__(self, name, core, program, library=None):
        self.name = name
        self.program = program
        self.library = library
        with open(core, "rb") as source:
            self.data = source.read()
        if library is not None:
            with open(library, "rb") as source:
                self.library_data = source.read()
        walk = ril_dovix_core.open_core(core, library)
        self.dump = b"".join(walk)
        if walk.problems:
            raise AssertionError("seed %s is torn: %s" % (name, walk.problems))
        self.memory = walk.memory
        self.descriptor = walk.d
        self.targets, self.nodes = record_places(walk)
        self.elf = elf_edit.Core(self.data)


def record_places(walk):
    """(address, width, what) of each field of the record that the walk reads, and the address
    of each line's node."""
    d, p = walk.d, walk.d.pointer
    places = [(d.published + d.pub_instance, p, "instance")]
    nodes = []
    if d.address:
        places += [(d.address + 4 * word, 4, "descriptor word %d" % word)
                   for word in range(ril_dovix_core.DESCRIPTOR_WORDS)]
    instance = walk.pointer(d.published + d.pub_instance)
    for value in range(d.buffer_count):
        places.append((d.published + d.pub_buffers + value * p, p, "buffer pointer"))
        buffer = walk.pointer(d.published + d.pub_buffers + value * p)
        if not buffer:
            continue
        places += [(buffer + d.rb_used, 8, "usedBytes"), (buffer + d.rb_max, 8, "maxBytes"),
                   (buffer + d.rb_name, 1, "name's first byte"),
                   (buffer + d.rb_name + d.str_length, p, "name length"),
                   (instance + d.locks + value * d.mutex_size + d.mutex_word, 4, "mutex")]
        head = buffer + d.rb_data
        places += [(head + d.list_first, p, "list first"), (head + d.list_last, p, "list last"),
                   (head + d.list_count, p, "list count")]
        node = walk.pointer(head + d.list_first)
        while node != head:
            nodes.append(node)
            data, length = walk._string(node + d.node_value)
            places += [(node + d.node_next, p, "node next"), (node + d.node_prev, p, "node prev"),
                       (node + d.node_value + d.str_data, p, "line data"),
                       (node + d.node_value + d.str_length, p, "line length"),
                       (node + d.node_value, 1, "line's string first byte"),
                       (data, 1, "line's first byte"), (data + length - 1, 1, "line's newline")]
            node = walk.pointer(node + d.node_next)
    return places, nodes


def interesting(rng, old, width, addresses):
    """A value for a field of width bytes that held old: a boundary, a neighbour, a bit flipped,
    an address of the record, or noise."""
    bits = 8 * width
    top = (1 << bits) - 1
    value = rng.choice([
        0, 1, top, 1 << (bits - 1), (1 << 40) & top, (64 << 20) + 1, old + 1, old - 1,
        old ^ (1 << rng.randrange(bits)), old + rng.choice([-4096, 4096, 8, -8]),
        rng.choice(addresses) if addresses else 0, rng.getrandbits(bits)])
    return value & top


def pack(width, value):
    return value.to_bytes(width, "little")


# ---- mutations: each takes (rng, seed) and returns (description, core bytes, library bytes) ----

def mutate_header(rng, seed):
    data = bytearray(seed.data)
    fields = [(4, 1), (5, 1), (16, 2), (18, 2)] + (
        [(32, 8), (40, 8), (54, 2), (56, 2)] if seed.elf.bits == 64 else
        [(28, 4), (32, 4), (42, 2), (44, 2)])
    if rng.random() < 0.3:
        at = rng.randrange(64)
        data[at] ^= 1 << rng.randrange(8)
        return "ELF header byte %d flipped" % at, data, None
    at, width = rng.choice(fields)
    old = int.from_bytes(data[at:at + width], "little")
    value = interesting(rng, old, width, [])
    data[at:at + width] = pack(width, value)
    return "ELF header field at %d: %d -> %d" % (at, old, value), data, None


def mutate_program_headers(rng, seed):
    core = elf_edit.Core(seed.data)
    headers = core.headers()
    index = rng.randrange(len(headers))
    field = rng.choice(["type", "offset", "vaddr", "filesz", "memsz"])
    old = headers[index][field]
    width = 4 if field == "type" or core.bits == 32 else 8
    others = [header[field] for header in headers] + [len(seed.data)]
    value = interesting(rng, old, width, others)
    core.set(index, **{field: value})
    return "program header %d's %s: %d -> %d" % (index, field, old, value), core.data, None


def mutate_notes(rng, seed):
    data = bytearray(seed.data)
    notes = [header for header in seed.elf.headers() if header["type"] == 4]
    header = rng.choice(notes)
    start, size = header["offset"], header["filesz"]
    # The notes' own headers (namesz, descsz, type) and the NT_FILE table, or any word.
    places = []
    at = 0
    note_data = seed.data[start:start + size]
    while at + 12 <= len(note_data):
        namesz, descsz, _ = struct.unpack_from("<III", note_data, at)
        places += [start + at, start + at + 4, start + at + 8]
        name = note_data[at + 12:at + 12 + namesz].rstrip(b"\0")
        desc_at = at + 12 + (namesz + 3) // 4 * 4
        if name == b"CORE" and struct.unpack_from("<I", note_data, at + 8)[0] == 0x46494C45:
            places += [start + desc_at + word * seed.elf.bits // 8
                       for word in range(min(64, descsz * 8 // seed.elf.bits))]
        at = desc_at + (descsz + 3) // 4 * 4
    if rng.random() < 0.2 or not places:
        places = list(range(start, start + size - 3, 4))
    at = rng.choice(places)
    old = struct.unpack_from("<I", data, at)[0]
    value = interesting(rng, old, 4, [size])
    data[at:at + 4] = pack(4, value)
    return "note word at %d: %d -> %d" % (at, old, value), data, None


def mutate_segments(rng, seed):
    core = elf_edit.Core(seed.data)
    loads = core.loads()
    index, header = rng.choice(loads)
    choice = rng.randrange(4)
    if choice == 0:
        piece = rng.choice([1, 3, 8, 12, 100, 4096])
        piece = max(piece, header["filesz"] // (0xFFFE - core.phnum) + 1)
        core.split(index, piece)
        return "segment %d split into pieces of %d bytes" % (index, piece), core.data, None
    if choice == 1:
        core.leave_out(index)
        return "segment %d left out" % index, core.data, None
    if choice == 2:
        other = rng.choice(loads)[1]
        core.set(index, vaddr=other["vaddr"] + rng.choice([0, 8, -8, other["filesz"]]))
        return "segment %d moved over segment at 0x%x" % (index, other["vaddr"]), core.data, None
    # The segment that holds the record's lines, left out or split.
    node = rng.choice(seed.nodes) if seed.nodes else header["vaddr"]
    index, header = core.load_holding(node)
    core.split(index, max(rng.choice([7, 64]), header["filesz"] // (0xFFFE - core.phnum) + 1))
    return "the segment of the record's lines split", core.data, None


def mutate_record(rng, seed):
    data = bytearray(seed.data)
    addresses = [address for address, _, _ in seed.targets] + seed.nodes
    described = []
    if seed.nodes and rng.random() < 0.1:
        # A cycle with its back links, the count and maxBytes damaged.
        d, width = seed.descriptor, seed.descriptor.pointer
        i = rng.randrange(len(seed.nodes))
        j = rng.randrange(i, len(seed.nodes))
        patches = [(seed.nodes[j] + d.node_next, width, seed.nodes[i]),
                   (seed.nodes[i] + d.node_prev, width, seed.nodes[j])]
        patches += [(address, size, 1 << 40) for address, size, what in seed.targets
                    if what in ("list count", "maxBytes")]
        for address, size, value in patches:
            at = seed.memory.file_offset(address, size)
            data[at:at + size] = pack(size, value & ((1 << 8 * size) - 1))
        return "a cycle from line %d to line %d, count and maxBytes 2^40" % (j + 1, i + 1), \
            data, None
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        address, width, what = rng.choice(seed.targets)
        at = seed.memory.file_offset(address, width)
        old = int.from_bytes(data[at:at + width], "little")
        value = interesting(rng, old, width, addresses)
        data[at:at + width] = pack(width, value)
        described.append("%s at 0x%x: 0x%x -> 0x%x" % (what, address, old, value))
    return "; ".join(described), data, None


def mutate_cut(rng, seed):
    edges = [header["offset"] + rng.choice([0, 1, -1]) for header in seed.elf.headers()]
    point = rng.choice([rng.randrange(1, len(seed.data)), rng.choice(edges),
                        rng.randrange(1, 4096)])
    point = min(max(point, 1), len(seed.data) - 1)
    return "cut at %d of %d" % (point, len(seed.data)), seed.data[:point], None


def mutate_library(rng, seed):
    data = bytearray(seed.library_data)
    header = ril_dovix_core.ElfHeader(bytes(data[:64]))
    if rng.random() < 0.15:
        point = rng.randrange(1, len(data))
        return "--lib cut at %d of %d" % (point, len(data)), seed.data, data[:point]
    section_layout = struct.Struct("<IIQQQQIIQQ" if header.bits == 64 else "<IIIIIIIIII")
    places = ([(40, 8), (58, 2), (60, 2), (62, 2)] if header.bits == 64 else
              [(32, 4), (46, 2), (48, 2), (50, 2)])
    sections = [section_layout.unpack_from(data, header.shoff + i * header.shentsize)
                for i in range(header.shnum)]
    # sh_type, sh_offset, sh_size, sh_link and sh_entsize of each section; symbols' st_name.
    offsets = [(4, 4), (24, 8), (32, 8), (40, 4), (56, 8)] if header.bits == 64 else \
        [(4, 4), (16, 4), (20, 4), (24, 4), (36, 4)]
    for index in range(header.shnum):
        places += [(header.shoff + index * header.shentsize + at, width)
                   for at, width in offsets]
    for section in sections:
        if section[1] in (2, 11):
            entry = 24 if header.bits == 64 else 16
            count = section[5] // entry
            places += [(section[4] + entry * rng.randrange(count), 4) for _ in range(8)]
    at, width = rng.choice(places)
    old = int.from_bytes(data[at:at + width], "little")
    value = interesting(rng, old, width, [len(data)])
    data[at:at + width] = pack(width, value)
    return "--lib field at %d: %d -> %d" % (at, old, value), seed.data, data


MUTATIONS = {"header": mutate_header, "program-headers": mutate_program_headers,
             "notes": mutate_notes, "segments": mutate_segments, "record": mutate_record,
             "cut": mutate_cut, "library": mutate_library}


# ---- running ----

def limit_memory():
    # Address space for the interpreter and a mapped core; the resident peak is checked after.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def bounded(command):
    """(exit status or -signal, stdout and stderr, seconds, peak RSS in bytes) of command, killed
    after TIME_LIMIT_S."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, preexec_fn=limit_memory)
        deadline = start + TIME_LIMIT_S
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                pid, status, usage = os.wait4(process.pid, 0)
                status = None
                break
            time.sleep(0.01)
        process.returncode = 0  # reaped here; keeps Popen from waiting again
        output.seek(0)
        text = output.read()
    seconds = time.monotonic() - start
    if status is not None:
        status = os.waitstatus_to_exitcode(status)
    return status, text, seconds, usage.ru_maxrss * 1024


def check(name, status, text, rss, gdb=False):
    """What is wrong with one run, or None."""
    if status is None:
        return "%s: no end after %d s" % (name, TIME_LIMIT_S)
    if b"Traceback" in text or b"Python Exception" in text:
        return "%s: a traceback:\n%s" % (name, text.decode("utf-8", "replace")[-3000:])
    if status < 0:
        return "%s: ended by signal %d" % (name, -status)
    if gdb:
        # gdb in batch mode ends with 1 after a command that failed: the refusal's sentence.
        if status not in (0, 1) or status == 1 and b"ril_dovix_dump: " not in text:
            return "%s: gdb exit %d:\n%s" % (name, status, text.decode("utf-8", "replace")[-2000:])
    elif status not in (0, 1, 2):
        return "%s: exit %d" % (name, status)
    elif status and not text.strip():
        return "%s: exit %d without a sentence" % (name, status)
    if rss > RSS_LIMIT_BYTES:
        return "%s: peak RSS %d MB" % (name, rss >> 20)
    return None


def run_case(number, kind, seed, rng_seed, folder):
    """Makes and reads one mutated input; returns (kind, statuses, failures, seconds, rss)."""
    rng = random.Random(rng_seed)
    description, core_data, library_data = MUTATIONS[kind](rng, seed)
    case = os.path.join(folder, "case-%d" % number)
    os.mkdir(case)
    core = os.path.join(case, "core")
    with open(core, "wb") as out:
        out.write(core_data)
    library = seed.library
    if library_data is not None:
        library = os.path.join(case, os.path.basename(seed.library))
        with open(library, "wb") as out:
            out.write(library_data)
    extra = ["--lib", library] if library else []
    tool = os.path.join(TOOLS, "ril_dovix_report.py")
    commands = [("core", [sys.executable, tool, "core", core, "--out",
                          os.path.join(case, "out")] + extra, False),
                ("summary", [sys.executable, tool, "summary", core], False)]
    if kind == "record" and number % GDB_SHARE == 0 and not seed.library and \
            shutil.which("gdb"):
        commands.append(("gdb", ["gdb", "-batch", "-nx", seed.program, core, "-ex",
                                 "source " + os.path.join(TOOLS, "ril_dovix_debugger.py"), "-ex",
                                 "ril_dovix_dump " + os.path.join(case, "gdb-out")], True))
    statuses, failures, slowest, largest = [], [], 0, 0
    for name, command, gdb in commands:
        status, text, seconds, rss = bounded(command)
        problem = check(name, status, text, rss, gdb)
        if problem:
            failures.append("%s of %s (%s): %s" % (seed.name, kind, description, problem))
        statuses.append((name, status))
        slowest, largest = max(slowest, seconds), max(largest, rss)
    if failures:
        return kind, statuses, failures, slowest, largest, case
    shutil.rmtree(case)
    return kind, statuses, failures, slowest, largest, None


def make_seeds(programs, folder):
    """The seeds: per program a gcore of a waiting process; for the first, one of a process on
    a library without the note (read with --lib) and, where the kernel writes cores here, a
    kernel core of one that aborted."""
    seeds = []
    text = lines(30) + lines(1, width=3000) + lines(5, "P")
    for index, program in enumerate(programs):
        place = tempfile.mkdtemp(dir=folder)
        subject = Subject(place, "wait", text, program=program)
        try:
            seeds.append(Seed("gcore of %s" % program, subject.gcore(), program))
        finally:
            subject.close()
        if index:
            continue
        library = os.path.join(tempfile.mkdtemp(dir=folder),
                               os.path.basename(library_of(program)))
        shutil.copy(library_of(program), library)
        subprocess.run(["objcopy", "--remove-section=.note.ril_dovix.record", library],
                       check=True)
        place = tempfile.mkdtemp(dir=folder)
        subject = Subject(place, "wait", text, program=program,
                          environment={"LD_LIBRARY_PATH": os.path.dirname(library)})
        try:
            seeds.append(Seed("gcore of %s without the note, --lib" % program, subject.gcore(),
                              program, library))
        finally:
            subject.close()
        if test_core.kernel_cores_here():
            place = tempfile.mkdtemp(dir=folder)
            subject = Subject(place, "abort", text, program=program)
            try:
                seeds.append(Seed("kernel core of %s" % program, subject.kernel_core(),
                                  program))
            finally:
                subject.close()
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--subject", action="append", required=True, metavar="PROGRAM")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--keep", metavar="DIR")
    parser.add_argument("--tools", metavar="DIR")
    args = parser.parse_args()
    if args.tools:
        global TOOLS
        TOOLS = os.path.abspath(args.tools)
    rng_seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    print("core mutation run: seed %d, %d runs, %d at a time" % (rng_seed, args.runs,
                                                                args.jobs))
    rng = random.Random(rng_seed)
    folder = tempfile.mkdtemp(prefix="core-mutation-")
    try:
        seeds = make_seeds([os.path.abspath(program) for program in args.subject], folder)
        plan = []
        for number in range(args.runs):
            seed = rng.choice(seeds)
            kinds = [kind for kind in KINDS if kind != "library" or seed.library]
            plan.append((number, rng.choice(kinds), seed, rng.getrandbits(64)))
        results = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for result in pool.map(lambda item: run_case(*item, folder), plan):
                results.append(result)
        return report(results, args.keep)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def report(results, keep):
    failures = [failure for result in results for failure in result[2]]
    print("%-16s %5s %6s %6s %6s %6s %8s %8s" % ("mutated", "runs", "exit 0", "exit 1",
                                                 "exit 2", "gdb", "max s", "max MB"))
    for kind in KINDS + ("all",):
        chosen = [result for result in results if kind in ("all", result[0])]
        if not chosen:
            continue
        statuses = [status for result in chosen for name, status in result[1]
                    if name != "gdb"]
        gdb_runs = sum(1 for result in chosen for name, _ in result[1] if name == "gdb")
        print("%-16s %5d %6d %6d %6d %6d %8.2f %8.1f" % (
            kind, len(chosen), statuses.count(0), statuses.count(1), statuses.count(2),
            gdb_runs, max(result[3] for result in chosen),
            max(result[4] for result in chosen) / 1e6))
    for result in results:
        if result[5] and keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copytree(result[5], os.path.join(keep, os.path.basename(result[5])))
    for failure in failures:
        print("FAILED: " + failure)
    print("core mutation run: %d inputs, %d reads, %d failed" % (
        len(results), sum(len(result[1]) for result in results), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
