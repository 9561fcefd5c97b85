#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Reads libril_dovix's record out of a process's memory: a core file, or a live process through
a debugger (ril_dovix_debugger.py).

The library carries a note, "ril_dovix" of type 1, in its first page: the layout of its buffers,
lists and strings and where its published instance is. The walker here finds that note in the
memory, follows the instance to each buffer and writes what HalDebug::dump() would have written
at that moment, as a stream. Memory is untrusted: every read is checked against what the memory
holds, every walk is bounded, and what does not hold is reported as a Problem, never guessed
around.
"""

import bisect
import mmap
import os
import struct
import sys

PROG = "ril_dovix_report"
EXIT_WHOLE = 0
EXIT_TORN = 1
EXIT_NO_RECORD = 2

ELF_MAGIC = b"\x7fELF"
ET_DYN = 3
ET_CORE = 4
PT_LOAD = 1
PT_NOTE = 4
NT_FILE = 0x46494C45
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


class NoRecord(Exception):
    """Nothing to read: not a core, no library, no instance yet, or an unknown descriptor."""


class MemoryFault(Exception):
    """A read of memory that the core or the process does not hold."""

    def __init__(self, address, size, why="not in the memory"):
        super().__init__("%d bytes at 0x%x: %s" % (size, address, why))
        self.address = address


# ---- ELF ----

class ElfHeader:
    """The fields of an ELF header that the readers use; raises NoRecord if data is none."""

    def __init__(self, data):
        if len(data) < 52 or not data.startswith(ELF_MAGIC):
            raise NoRecord("not an ELF file")
        self.bits = {1: 32, 2: 64}.get(data[4])
        if self.bits is None:
            raise NoRecord("an ELF file of unknown class %d" % data[4])
        if data[5] != 1:
            raise NoRecord("a big-endian ELF file: this reader knows little-endian targets")
        self.pointer = self.bits // 8
        if self.bits == 64:
            if len(data) < 64:
                raise NoRecord("a cut ELF header")
            (self.type,) = struct.unpack_from("<H", data, 16)
            (self.phoff,) = struct.unpack_from("<Q", data, 32)
            self.phentsize, self.phnum = struct.unpack_from("<HH", data, 54)
            self.shoff = struct.unpack_from("<Q", data, 40)[0]
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 58)
        else:
            (self.type,) = struct.unpack_from("<H", data, 16)
            (self.phoff,) = struct.unpack_from("<I", data, 28)
            self.phentsize, self.phnum = struct.unpack_from("<HH", data, 42)
            self.shoff = struct.unpack_from("<I", data, 32)[0]
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 46)
        if self.phentsize != (56 if self.bits == 64 else 32):
            raise NoRecord("program headers of %d bytes" % self.phentsize)

    def segments(self, table):
        """(type, offset, vaddr, filesz, memsz) of each program header in table."""
        result = []
        for index in range(len(table) // self.phentsize):
            at = index * self.phentsize
            if self.bits == 64:
                kind, _, offset, vaddr, _, filesz, memsz, _ = struct.unpack_from(
                    "<IIQQQQQQ", table, at)
            else:
                kind, offset, vaddr, _, filesz, memsz, _, _ = struct.unpack_from(
                    "<IIIIIIII", table, at)
            result.append((kind, offset, vaddr, filesz, memsz))
        return result


def notes(data):
    """(name, type, offset of the descriptor in data, descriptor) of each note in data."""
    at = 0
    while at + 12 <= len(data):
        namesz, descsz, kind = struct.unpack_from("<III", data, at)
        name_at = at + 12
        desc_at = name_at + (namesz + 3) // 4 * 4
        end = desc_at + (descsz + 3) // 4 * 4
        if desc_at + descsz > len(data):
            return
        yield data[name_at:name_at + namesz].rstrip(b"\0"), kind, desc_at, \
            data[desc_at:desc_at + descsz]
        at = end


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
    def assumed(cls, pointer, cxx, published, enabled_flag):
        """The layout of a build without the note, as the C++ library of its file lays it out;
        published and enabled_flag are the addresses of the instance and of fEnabled (0:
        unknown)."""
        p = pointer
        if cxx == LIBCXX:
            lists = (p, 0, 2 * p, p, 0)
            strings = (3 * p, 2 * p, p, 1, 3 * p - 2)
        else:
            lists = (0, p, 2 * p, 0, p)
            strings = (4 * p, 0, p, 2 * p, 15)
        mutex = 40 if p == 8 else 24
        values = (KNOWN_VERSION, DESCRIPTOR_WORDS, p, cxx, 1, 2, 0, 0, 0, p, 0, mutex, 0,
                  0xFFFFFFFF, 8, 3 * p + 16 + strings[0], 0, 3 * p, 3 * p + 8, 3 * p + 16,
                  3 * p) + lists + (2 * p,) + strings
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


# ---- memory ----

class CoreMemory:
    """The memory that a core file holds: its PT_LOAD segments, read through mmap."""

    def __init__(self, path):
        try:
            with open(path, "rb") as source:
                if os.fstat(source.fileno()).st_size < 64:
                    raise NoRecord("%s is not a core: too short" % path)
                self.data = mmap.mmap(source.fileno(), 0, access=mmap.ACCESS_READ)
        except OSError as error:
            raise NoRecord("cannot read %s: %s" % (path, error.strerror or error)) from None
        try:
            header = ElfHeader(self.data[:64])
        except NoRecord as error:
            raise NoRecord("%s is not a core: %s" % (path, error)) from None
        if header.type != ET_CORE:
            raise NoRecord("%s is not a core: an ELF file of type %d" % (path, header.type))
        if header.phnum == 0xFFFF:
            raise NoRecord("%s: a core of more than 65534 segments" % path)
        self.pointer = header.pointer
        table = self.data[header.phoff:header.phoff + header.phnum * header.phentsize]
        self.loads = []
        self.files = []
        for kind, offset, vaddr, filesz, memsz in header.segments(table):
            if kind == PT_LOAD and memsz > 0:
                self.loads.append((vaddr, memsz, min(filesz, memsz), offset))
            elif kind == PT_NOTE:
                self._read_notes(self.data[offset:offset + filesz])
        self.loads.sort()
        self.starts = [load[0] for load in self.loads]

    def _read_notes(self, data):
        word = "<Q" if self.pointer == 8 else "<I"
        p = self.pointer
        for name, kind, _, desc in notes(data):
            if name != b"CORE" or kind != NT_FILE or len(desc) < 2 * p:
                continue
            count = struct.unpack_from(word, desc)[0]
            if 2 * p + count * 3 * p > len(desc):
                continue
            names = desc[2 * p + count * 3 * p:].split(b"\0")
            for index in range(count):
                start, end, page = struct.unpack_from("<3" + word[1], desc, 2 * p + index * 3 * p)
                name = names[index] if index < len(names) else b""
                self.files.append((start, end, page, os.fsdecode(name)))

    def file_offset(self, address, size):
        """Where size bytes at address are in the core file; raises MemoryFault."""
        index = bisect.bisect_right(self.starts, address) - 1
        if index >= 0:
            vaddr, memsz, filesz, offset = self.loads[index]
            if address + size <= vaddr + filesz:
                return offset + address - vaddr
            if address + size <= vaddr + memsz:
                raise MemoryFault(address, size, "a page left out of the core")
        raise MemoryFault(address, size, "not in the core")

    def read(self, address, size):
        if size == 0:
            return b""
        try:
            at = self.file_offset(address, size)
        except MemoryFault:
            # A range across two adjacent segments.
            index = bisect.bisect_right(self.starts, address) - 1
            if index < 0:
                raise
            vaddr, memsz, filesz, _ = self.loads[index]
            first = vaddr + filesz - address
            if not 0 < first < size or filesz != memsz:
                raise
            return self.read(address, first) + self.read(address + first, size - first)
        return self.data[at:at + size]

    def image_starts(self):
        """Where an ELF image may begin: each mapping of a file from its start, then each
        segment."""
        starts = [start for start, _, page, _ in self.files if page == 0]
        return starts + [load[0] for load in self.loads if load[0] not in starts]


class CachedMemory:
    """A debugger's memory, read in blocks so that a walk costs few round trips.

    read_exact(address, size) returns bytes or raises MemoryFault."""

    BLOCK = 1 << 16
    BLOCKS = 64

    def __init__(self, read_exact):
        self.read_exact = read_exact
        self.blocks = {}

    def read(self, address, size):
        start = address & ~(self.BLOCK - 1)
        if address + size > start + self.BLOCK:
            return self.read_exact(address, size)
        block = self.blocks.get(start)
        if block is None:
            try:
                block = self.read_exact(start, self.BLOCK)
            except MemoryFault:
                return self.read_exact(address, size)
            if len(self.blocks) >= self.BLOCKS:
                self.blocks.pop(next(iter(self.blocks)))
            self.blocks[start] = block
        return block[address - start:address - start + size]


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
    return Descriptor.assumed(header.pointer, cxx, base + symbols[PUBLISHED_SYMBOL], enabled)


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


def elf_symbols(image, header):
    """Name to value of every symbol in the file's symbol tables."""
    result = {}
    if header.shoff == 0:
        return result
    fmt = "<IIQQQQIIQQ" if header.bits == 64 else "<IIIIIIIIII"
    sections = [struct.unpack_from(fmt, image, header.shoff + i * header.shentsize)
                for i in range(header.shnum)]
    for section in sections:
        if section[1] not in (2, 11):  # SHT_SYMTAB, SHT_DYNSYM
            continue
        offset, size, link = section[4], section[5], section[6]
        strings = sections[link][4]
        entry = 24 if header.bits == 64 else 16
        for at in range(offset, offset + size, entry):
            if header.bits == 64:
                name, _, _, _, value, _ = struct.unpack_from("<IBBHQQ", image, at)
            else:
                name, value, _, _, _, _ = struct.unpack_from("<IIIBBH", image, at)
            end = image.index(b"\0", strings + name)
            result[image[strings + name:end].decode("ascii", "replace")] = value
    return result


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
                         "read is above\n" % name)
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


def core_text(path, failure):
    """The dump text of the core at path, for the report tool's other commands: what does not
    hold goes to standard error; nothing to read raises failure."""
    try:
        walk = open_core(path)
        text = b"".join(walk)
    except NoRecord as error:
        raise failure(str(error)) from None
    finish(walk)
    return text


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
