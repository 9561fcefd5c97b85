# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Reads libril_dovix's record out of a process's memory: a core file, or a live process through
a debugger (ril_dovix_debugger.py).

The library carries a note, "ril_dovix" of type 1, in its first page: the layout of its buffers,
lists and strings and where its published instance is. The walker here finds that note in the
memory, follows the instance to each buffer and writes what HalDebug::dump() would have written
at that moment, as a stream. Memory is untrusted: every read is checked against what the memory
holds, every walk is bounded, and what does not hold is reported, never guessed around. The ELF
of cores and library files is read by ril_dovix_elf.py.
"""

import os
import struct
import sys

from ril_dovix_elf import (  # noqa: F401 (PT_LOAD: for the tests)
    ELF_MAGIC, EM_AARCH64, ET_CORE, ET_DYN, PT_LOAD, PT_NOTE, CoreMemory, ElfHeader,
    MemoryFault, NoRecord, elf_symbols, notes)

PROG = "ril_dovix_report"
EXIT_WHOLE = 0
EXIT_TORN = 1
EXIT_NO_RECORD = 2

NOTE_NAME = b"ril_dovix"
NOTE_TYPE = 1
KNOWN_VERSION = 1
DESCRIPTOR_WORDS = 32
LIBSTDCXX = 1
LIBCXX = 2
BEGIN_BANNER = b"========== Haldebug Begin Dump %s ==========\n"
END_BANNER = b"========== Haldebug End Dump %s ==========\n"
# A name longer than this is not one the library could have been given by a sane table.
MAX_NAME_BYTES = 1 << 20
PUBLISHED_SYMBOL = "_ZN9ril_dovix10gPublishedE"
ENABLED_SYMBOL = "_ZN8HalDebug8fEnabledE"


# ---- the descriptor ----

class Descriptor:
    """The library's note, decoded. address is where its first word is in the memory."""

    FIELDS = ("version", "words", "pointer", "cxx", "c", "buffer_count", "published",
              "enabled", "pub_instance", "pub_buffers", "locks", "mutex_size", "mutex_word",
              "mutex_mask", "mutex_owner", "rb_size", "rb_data", "rb_used", "rb_max", "rb_name",
              "list_size", "list_first", "list_last", "list_count", "node_next", "node_prev",
              "node_value", "str_size", "str_data", "str_length", "str_inline",
              "str_inline_capacity")

    def __init__(self, desc, address, pointer):
        if len(desc) < 8:
            raise NoRecord("the library's record descriptor is cut short")
        version, words = struct.unpack_from("<II", desc)
        if version != KNOWN_VERSION:
            raise NoRecord("the library's record descriptor has version %d; this reader knows "
                           "version %d only and will not guess" % (version, KNOWN_VERSION))
        if words < DESCRIPTOR_WORDS or len(desc) < 4 * words:
            raise NoRecord("the library's record descriptor holds %d words of %d"
                           % (min(words, len(desc) // 4), DESCRIPTOR_WORDS))
        values = struct.unpack_from("<%dI" % DESCRIPTOR_WORDS, desc)
        for name, value in zip(self.FIELDS, values):
            setattr(self, name, value)
        self.address = address
        if self.pointer != pointer:
            raise NoRecord("the descriptor speaks of %d-byte pointers in a %d-bit memory"
                           % (self.pointer, pointer * 8))
        if self.cxx not in (LIBSTDCXX, LIBCXX) or not 1 <= self.buffer_count <= 16:
            raise NoRecord("the library's record descriptor does not hold together")
        self.published = address + 24 + _signed(self.published)
        self.enabled = address + 28 + _signed(self.enabled)

    # Where fEnabled itself is, when known without the note's pointer to it.
    enabled_flag = None

    @classmethod
    def assumed(cls, header, cxx, published, enabled_flag):
        """The layout of a build without the note, as the C++ library and the C library (glibc)
        of its file lay it out; published and enabled_flag are the addresses of the instance and
        of fEnabled (0: unknown)."""
        p = header.pointer
        if cxx == LIBCXX:
            lists = dict(list_first=p, list_last=0, node_next=p, node_prev=0)
            strings = dict(str_size=3 * p, str_data=2 * p, str_length=p, str_inline=1,
                           str_inline_capacity=3 * p - 2)
        else:
            lists = dict(list_first=0, list_last=p, node_next=0, node_prev=p)
            strings = dict(str_size=2 * p + 16, str_data=0, str_length=p, str_inline=2 * p,
                           str_inline_capacity=15)
        fields = dict(version=KNOWN_VERSION, words=DESCRIPTOR_WORDS, pointer=p, cxx=cxx, c=1,
                      buffer_count=2, published=0, enabled=0, pub_instance=0, pub_buffers=p,
                      locks=0, mutex_size=48 if header.machine == EM_AARCH64 else 5 * p,
                      mutex_word=0, mutex_mask=0xFFFFFFFF, mutex_owner=8,
                      rb_size=3 * p + 16 + strings["str_size"], rb_data=0, rb_used=3 * p,
                      rb_max=3 * p + 8, rb_name=3 * p + 16, list_size=3 * p,
                      list_count=2 * p, node_value=2 * p, **lists, **strings)
        values = [fields[name] for name in cls.FIELDS]
        descriptor = cls(struct.pack("<%dI" % DESCRIPTOR_WORDS, *values), 0, p)
        descriptor.published = published
        descriptor.enabled_flag = enabled_flag
        return descriptor


def _signed(word):
    return word - (1 << 32) if word & 0x80000000 else word


def descriptor_in_image(memory, start):
    """The descriptor of the library whose ELF header is at start in memory, or None."""
    try:
        head = memory.read(start, 64)
        header = ElfHeader(head)
        if header.type != ET_DYN or header.phnum == 0 or header.phoff > 4096:
            return None
        table = memory.read(start + header.phoff, header.phnum * header.phentsize)
    except (NoRecord, MemoryFault):
        return None
    segments = header.segments(table)
    loads = [vaddr for kind, _, vaddr, _, _ in segments if kind == PT_LOAD]
    if not loads:
        return None
    base = start - (min(loads) & ~0xFFF)
    for kind, _, vaddr, filesz, _ in segments:
        if kind != PT_NOTE or filesz > 65536:
            continue
        try:
            data = memory.read(base + vaddr, filesz)
        except MemoryFault:
            continue
        for name, note_type, desc_at, desc in notes(data):
            if name == NOTE_NAME and note_type == NOTE_TYPE:
                return Descriptor(desc, base + vaddr + desc_at, header.pointer)
    return None


def find_descriptor(memory, starts):
    """The descriptor of the first library among the mappings at starts that carries one."""
    for start in starts:
        descriptor = descriptor_in_image(memory, start)
        if descriptor is not None:
            return descriptor
    return None


# ---- the walk ----

class Walk:
    """One reading of the record: iterate for the dump text, in pieces; afterwards problems
    holds what did not hold (empty: the text is what dump() would have written) and notes what
    a reader should know besides."""

    def __init__(self, memory, descriptor):
        self.memory = memory
        self.d = descriptor
        self.problems = []
        self.notes = []
        self.word = struct.Struct("<Q" if descriptor.pointer == 8 else "<I")
        self.u64 = struct.Struct("<Q")

    def pointer(self, address):
        return self.word.unpack(self.memory.read(address, self.d.pointer))[0]

    def count(self, address):
        return self.u64.unpack(self.memory.read(address, 8))[0]

    def __iter__(self):
        d = self.d
        try:
            instance = self.pointer(d.published + d.pub_instance)
            buffers = [self.pointer(d.published + d.pub_buffers + v * d.pointer)
                       for v in range(d.buffer_count)]
        except MemoryFault as error:
            raise NoRecord("the published instance cannot be read: %s" % error) from None
        if instance == 0:
            raise NoRecord("no instance yet: the process never called HalDebug::getInstance()")
        enabled = self._enabled()
        if not any(buffers):
            if enabled is False:
                self.notes.append("recording was switched off: the instance holds no buffer "
                                  "and dump() writes nothing")
                return
            raise NoRecord("the record has ended: exit or unload had begun")
        if not all(buffers) and enabled is not False:
            self.notes.append("the record has ended for some buffers: exit or unload had begun")
        for value, buffer in enumerate(buffers):
            if buffer:
                yield from self._section(value, instance, buffer)

    def _enabled(self):
        """HalDebug::fEnabled, or None where it cannot be read."""
        try:
            address = self.d.enabled_flag
            if address is None:
                address = self.pointer(self.d.enabled)
            return self.memory.read(address, 1) != b"\0" if address else None
        except MemoryFault:
            return None

    def _string(self, address):
        """(data address, length) of the std::string at address."""
        d = self.d
        if d.cxx == LIBCXX:
            first = self.memory.read(address, 1)[0]
            if first & 1 == 0:
                length = first >> 1
                if length > d.str_inline_capacity:
                    raise ValueError("a short string of %d bytes" % length)
                return address + d.str_inline, length
            return self.pointer(address + d.str_data), self.pointer(address + d.str_length)
        data = self.pointer(address + d.str_data)
        length = self.pointer(address + d.str_length)
        if data == address + d.str_inline and length > d.str_inline_capacity:
            raise ValueError("a string of %d bytes in its inline room" % length)
        return data, length

    def _mutex(self, value, instance, name):
        d = self.d
        lock = instance + d.locks + value * d.mutex_size
        try:
            word = struct.unpack("<I", self.memory.read(lock + d.mutex_word, 4))[0]
            owner = None
            if d.mutex_owner != 0xFFFFFFFF:
                owner = struct.unpack("<i", self.memory.read(lock + d.mutex_owner, 4))[0]
        except MemoryFault as error:
            self.notes.append("%s: its mutex cannot be read (%s)" % (name, error))
            return False
        if word & d.mutex_mask == 0:
            return False
        self.notes.append("%s: its mutex was held%s (a record or a dump was in progress)"
                          % (name, " by thread %d" % owner if owner else ""))
        return True

    def _section(self, value, instance, buffer):
        d = self.d
        label = "buffer %d" % value
        try:
            data, length = self._string(buffer + d.rb_name)
            if length > MAX_NAME_BYTES:
                raise ValueError("a name of %d bytes" % length)
            name = bytes(self.memory.read(data, length))
            used = self.count(buffer + d.rb_used)
            limit = self.count(buffer + d.rb_max)
        except (MemoryFault, ValueError) as error:
            self.problems.append("%s: cannot be read: %s" % (label, error))
            return
        label = name.decode("utf-8", "replace")
        held = self._mutex(value, instance, label)
        problems_before = len(self.problems)
        yield BEGIN_BANNER.replace(b"%s", name)
        yield from self._lines(label, buffer + d.rb_data, used, limit)
        yield END_BANNER.replace(b"%s", name)
        if held and len(self.problems) == problems_before:
            self.notes.append("%s: every check passed, so the section is whole" % label)

    def _lines(self, label, head, used, limit):
        d = self.d
        problem = self.problems.append
        try:
            first = self.pointer(head + d.list_first)
            last = self.pointer(head + d.list_last)
            size = self.pointer(head + d.list_count)
        except MemoryFault as error:
            problem("%s: its list cannot be read: %s" % (label, error))
            return
        if used > limit:
            problem("%s: usedBytes %d is above maxBytes %d" % (label, used, limit))
        if size > limit:
            problem("%s: the list counts %d lines, more than maxBytes %d allows"
                    % (label, size, limit))
        # Every line holds at least one byte; a torn count is off by a line or two.
        bound = min(size, limit) + 2
        walked = total = 0
        previous, node = head, first
        while node != head:
            if walked >= bound:
                problem("%s: the list does not close after %d lines (a cycle, or a count that "
                        "is wrong)" % (label, walked))
                return
            try:
                back = self.pointer(node + d.node_prev)
                data, length = self._string(node + d.node_value)
                if length == 0 or length > limit:
                    raise ValueError("a line of %d bytes under a limit of %d" % (length, limit))
                text = self.memory.read(data, length)
                following = self.pointer(node + d.node_next)
            except (MemoryFault, ValueError) as error:
                problem("%s: line %d at 0x%x cannot be read: %s" % (label, walked + 1, node,
                                                                    error))
                return
            if back != previous:
                problem("%s: line %d's back link points to 0x%x, not to the line before it "
                        "(0x%x)" % (label, walked + 1, back, previous))
            if text[-1:] != b"\n":
                problem("%s: line %d does not end in a newline" % (label, walked + 1))
            walked += 1
            total += length
            if total > limit:
                problem("%s: the lines add up to more than maxBytes %d" % (label, limit))
                return
            yield text
            previous, node = node, following
        if last != previous:
            problem("%s: the list's last link points to 0x%x, not to its last line (0x%x)"
                    % (label, last, previous))
        if walked != size:
            problem("%s: %d lines walked, the list counts %d" % (label, walked, size))
        if total != used:
            problem("%s: the lines hold %d bytes, usedBytes says %d" % (label, total, used))


# ---- the library file ----

def library_descriptor(path, memory, mappings):
    """The descriptor from the library file at path, placed where the memory maps it: for a
    core whose first page of the library was left out, or a build without the note (then from
    the library's symbols). mappings: (start, page offset, file name) of the memory's files."""
    try:
        with open(path, "rb") as source:
            image = source.read()
    except OSError as error:
        raise NoRecord("cannot read %s: %s" % (path, error.strerror or error)) from None
    header = ElfHeader(image)
    if header.type != ET_DYN:
        raise NoRecord("%s is not a shared library" % path)
    base = None
    wanted = os.path.basename(os.path.realpath(path))
    for start, page, name in mappings:
        if page == 0 and os.path.basename(os.path.realpath(name)) == wanted:
            base = start
            break
    if base is None:
        raise NoRecord("%s is not mapped in the memory" % path)
    found = note_in_file(image, header)
    if found is not None:
        return Descriptor(found[0], base + found[1], header.pointer)
    symbols = elf_symbols(image, header)
    if PUBLISHED_SYMBOL not in symbols:
        raise NoRecord("%s carries neither the record descriptor nor the symbols of the "
                       "published instance" % path)
    cxx = LIBCXX if b"libc++" in image else LIBSTDCXX
    enabled = base + symbols[ENABLED_SYMBOL] if ENABLED_SYMBOL in symbols else 0
    return Descriptor.assumed(header, cxx, base + symbols[PUBLISHED_SYMBOL], enabled)


def note_in_file(image, header):
    """(descriptor, its address relative to the load base) of the note in a library file."""
    segments = header.segments(image[header.phoff:header.phoff + header.phnum *
                                     header.phentsize])
    for kind, offset, vaddr, filesz, _ in segments:
        if kind != PT_NOTE:
            continue
        for name, note_type, desc_at, desc in notes(image[offset:offset + filesz]):
            if name == NOTE_NAME and note_type == NOTE_TYPE:
                return desc, vaddr + desc_at
    return None


# ---- front ends ----

def open_walk(memory, starts, mappings=(), library=None):
    """The walk of the record in memory, found through its note among the images at starts, or
    with library (a path) through that file."""
    descriptor = find_descriptor(memory, starts)
    if descriptor is None and library is not None:
        descriptor = library_descriptor(library, memory, mappings)
    if descriptor is None:
        raise NoRecord("no libril_dovix record descriptor in the memory (the library is not "
                       "loaded, its first page was left out, or it predates the descriptor: "
                       "try --lib PATH)")
    return Walk(memory, descriptor)


def open_core(path, library=None):
    memory = CoreMemory(path)
    mappings = [(start, page, name) for start, _, page, name in memory.files]
    return open_walk(memory, memory.image_starts(), mappings, library)


def finish(walk, name=PROG):
    """Writes the walk's notes and problems to standard error; returns the exit status."""
    for note in walk.notes:
        sys.stderr.write("%s: %s\n" % (name, note))
    for problem in walk.problems:
        sys.stderr.write("%s: torn: %s\n" % (name, problem))
    if walk.problems:
        sys.stderr.write("%s: the record was torn (a crash inside an append?): what could be "
                         "read was written\n" % name)
        return EXIT_TORN
    return EXIT_WHOLE


def is_core(path):
    """Whether path names an ELF core file."""
    if path == "-":
        return False
    try:
        with open(path, "rb") as source:
            head = source.read(18)
    except OSError:
        return False
    return head.startswith(ELF_MAGIC) and len(head) == 18 and \
        struct.unpack_from("<H", head, 16)[0] == ET_CORE


def core_chunks(path, failure):
    """The dump text of the core at path in pieces, for the report tool's other commands: what
    does not hold goes to standard error once the walk ends; nothing to read raises failure."""
    try:
        walk = open_core(path)
        yield from walk
    except NoRecord as error:
        raise failure(str(error)) from None
    finish(walk)


def command_core(args):
    try:
        walk = open_core(args.input, args.lib)
        out = open(args.out, "wb") if args.out else sys.stdout.buffer
        try:
            for piece in walk:
                out.write(piece)
        finally:
            if args.out:
                out.close()
            else:
                out.flush()
    except NoRecord as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_NO_RECORD
    except OSError as error:
        sys.stderr.write("%s: cannot write %s: %s\n" % (PROG, args.out, error.strerror))
        return EXIT_NO_RECORD
    return finish(walk)


def add_command(commands):
    """Adds `core CORE [--lib PATH] [--out FILE]` to the report tool's subcommands."""
    core = commands.add_parser("core", help="what dump() would have written, from a core")
    core.add_argument("input", metavar="CORE")
    core.add_argument("--lib", metavar="PATH",
                      help="the library file: for a core without its first page, or an older "
                           "build without the record descriptor")
    core.add_argument("--out", metavar="FILE", help="write the dump text here, not to stdout")
    core.set_defaults(run=command_core)
