# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""The ELF that the core reader reads: headers, program headers, notes and symbols of a library
file, and the memory that a core file holds.

Both kinds of file are untrusted: every field is read through a check against the length of
what holds it, so that a damaged or cut file ends in NoRecord or MemoryFault, each with a
sentence, never in an error of the reading itself.
"""

import bisect
import mmap
import os
import struct

ELF_MAGIC = b"\x7fELF"
ET_DYN = 3
ET_CORE = 4
EM_AARCH64 = 183
PT_LOAD = 1
PT_NOTE = 4
NT_FILE = 0x46494C45
NT_GNU_BUILD_ID = 3
PAGE_MASK = ~0xFFF
# A core whose program headers say it holds more than this many segments says so wrongly: it is
# refused (65535 means the count is kept elsewhere, in extended numbering, read by no one here).
MAX_SEGMENTS = 0xFFFE


class NoRecord(Exception):
    """Nothing to read: not a core, no library, no instance yet, or an unknown descriptor."""


class MemoryFault(Exception):
    """A read of memory that the core or the process does not hold."""

    def __init__(self, address, size, why="not in the memory"):
        super().__init__("%d bytes at 0x%x: %s" % (size, address, why))
        self.address = address


def unpack(layout, data, at, what):
    """layout (a struct.Struct) unpacked at offset at of data; NoRecord naming what if data
    does not hold it."""
    if at < 0 or at + layout.size > len(data):
        raise NoRecord("%s is cut short" % what)
    return layout.unpack_from(data, at)


_U16X2 = struct.Struct("<HH")
_U16X3 = struct.Struct("<HHH")
_U32 = struct.Struct("<I")
_U32X3 = struct.Struct("<III")
_U64 = struct.Struct("<Q")
_PHDR64 = struct.Struct("<IIQQQQQQ")
_PHDR32 = struct.Struct("<IIIIIIII")
_SHDR64 = struct.Struct("<IIQQQQIIQQ")
_SHDR32 = struct.Struct("<IIIIIIIIII")
_SYM64 = struct.Struct("<IBBHQQ")
_SYM32 = struct.Struct("<IIIBBH")


class ElfHeader:
    """The fields of an ELF header that the readers use; raises NoRecord if data is none."""

    def __init__(self, data):
        if len(data) < 52 or bytes(data[:4]) != ELF_MAGIC:
            raise NoRecord("not an ELF file")
        self.bits = {1: 32, 2: 64}.get(data[4])
        if self.bits is None:
            raise NoRecord("an ELF file of unknown class %d" % data[4])
        if data[5] != 1:
            raise NoRecord("a big-endian ELF file: this reader knows little-endian targets")
        self.pointer = self.bits // 8
        what = "the ELF header"
        self.type, self.machine = unpack(_U16X2, data, 16, what)
        if self.bits == 64:
            (self.phoff,) = unpack(_U64, data, 32, what)
            (self.shoff,) = unpack(_U64, data, 40, what)
            self.phentsize, self.phnum = unpack(_U16X2, data, 54, what)
            self.shentsize, self.shnum, self.shstrndx = unpack(_U16X3, data, 58, what)
        else:
            (self.phoff,) = unpack(_U32, data, 28, what)
            (self.shoff,) = unpack(_U32, data, 32, what)
            self.phentsize, self.phnum = unpack(_U16X2, data, 42, what)
            self.shentsize, self.shnum, self.shstrndx = unpack(_U16X3, data, 46, what)
        if self.phentsize != (56 if self.bits == 64 else 32):
            raise NoRecord("program headers of %d bytes" % self.phentsize)

    def program_headers(self, data):
        """The program header table out of data, the file (or as much of it as data holds)."""
        return data[self.phoff:self.phoff + self.phnum * self.phentsize]

    def segments(self, table):
        """(type, offset, vaddr, filesz, memsz) of each whole program header in table."""
        result = []
        for at in range(0, len(table) - self.phentsize + 1, self.phentsize):
            if self.bits == 64:
                kind, _, offset, vaddr, _, filesz, memsz, _ = _PHDR64.unpack_from(table, at)
            else:
                kind, offset, vaddr, _, filesz, memsz, _, _ = _PHDR32.unpack_from(table, at)
            result.append((kind, offset, vaddr, filesz, memsz))
        return result


def notes(data):
    """(name, type, offset of the descriptor in data, descriptor) of each note in data; the walk
    ends at the first note that data does not hold whole."""
    at = 0
    while at + 12 <= len(data):
        namesz, descsz, kind = _U32X3.unpack_from(data, at)
        name_at = at + 12
        desc_at = name_at + (namesz + 3) // 4 * 4
        end = desc_at + (descsz + 3) // 4 * 4
        if desc_at + descsz > len(data):
            return
        yield bytes(data[name_at:name_at + namesz]).rstrip(b"\0"), kind, desc_at, \
            bytes(data[desc_at:desc_at + descsz])
        at = end


def build_id(found_notes):
    """The GNU build id among found_notes (as notes() gives them), in hex, or None."""
    for name, kind, _, desc in found_notes:
        if name == b"GNU" and kind == NT_GNU_BUILD_ID and desc:
            return desc.hex()
    return None


def file_notes(image, header):
    """The notes of a file's PT_NOTE segments, each with its descriptor's offset made relative
    to the load base (its vaddr)."""
    for kind, offset, vaddr, filesz, _ in header.segments(header.program_headers(image)):
        if kind != PT_NOTE:
            continue
        for name, note_type, desc_at, desc in notes(image[offset:offset + filesz]):
            yield name, note_type, vaddr + desc_at, desc


class CoreMemory:
    """The memory that a core file holds: its PT_LOAD segments, read through mmap. source is the
    core, open, a regular file. cut holds what the reader should know of a core that ends before
    its segments do."""

    def __init__(self, source, path):
        try:
            if os.fstat(source.fileno()).st_size < 64:
                raise NoRecord("%s is not a core: too short" % path)
            self.data = mmap.mmap(source.fileno(), 0, access=mmap.ACCESS_READ)
        except OSError as error:
            raise NoRecord("cannot read %s: %s" % (path, error.strerror or error)) from None
        size = len(self.data)
        try:
            header = ElfHeader(self.data[:64])
        except NoRecord as error:
            raise NoRecord("%s is not a core: %s" % (path, error)) from None
        if header.type != ET_CORE:
            raise NoRecord("%s is not a core: an ELF file of type %d" % (path, header.type))
        if header.phnum > MAX_SEGMENTS:
            raise NoRecord("%s: a core of more than %d segments" % (path, MAX_SEGMENTS))
        self.pointer = header.pointer
        self.cut = []
        table = header.program_headers(self.data)
        if len(table) < header.phnum * header.phentsize:
            self.cut.append("the core is cut short: it holds %d of its %d program headers"
                            % (len(table) // header.phentsize, header.phnum))
        self.loads = []
        self.files = []
        reach = 0
        for kind, offset, vaddr, filesz, memsz in header.segments(table):
            if kind == PT_LOAD and memsz > 0:
                kept = min(filesz, memsz)
                present = max(0, min(kept, size - offset))
                self.loads.append((vaddr, memsz, kept, present, offset))
                reach = max(reach, offset + kept)
            elif kind == PT_NOTE:
                self._read_notes(memoryview(self.data)[offset:offset + filesz])
                reach = max(reach, offset + filesz)
        if reach > size:
            self.cut.append("the core is cut short: it ends at byte %d, its segments at byte %d"
                            % (size, reach))
        self.loads.sort()
        self.starts = [load[0] for load in self.loads]
        self._low = self._high = self._shift = 0

    def _read_notes(self, data):
        word = struct.Struct("<Q" if self.pointer == 8 else "<I")
        entry = struct.Struct("<3" + word.format[-1])
        p = self.pointer
        for name, kind, _, desc in notes(data):
            if name != b"CORE" or kind != NT_FILE or len(desc) < 2 * p:
                continue
            count = word.unpack_from(desc)[0]
            if 2 * p + count * 3 * p > len(desc):
                continue
            names = desc[2 * p + count * 3 * p:].split(b"\0")
            for index in range(count):
                start, end, page = entry.unpack_from(desc, 2 * p + index * 3 * p)
                name = names[index] if index < len(names) else b""
                self.files.append((start, end, page, os.fsdecode(name)))

    def _segment(self, address):
        """The segment whose range may hold address, or None."""
        index = bisect.bisect_right(self.starts, address) - 1
        return self.loads[index] if index >= 0 else None

    def file_offset(self, address, size):
        """Where size bytes at address are in the core file, in one segment; raises
        MemoryFault."""
        load = self._segment(address)
        if load is not None:
            vaddr, memsz, kept, present, offset = load
            if address + size <= vaddr + present:
                return offset + address - vaddr
            if address < vaddr + memsz:
                raise MemoryFault(address, size, self._missing(load, address, size))
        raise MemoryFault(address, size, "not in the core")

    @staticmethod
    def _missing(load, address, size):
        vaddr, memsz, kept, present, _ = load
        if address + size > vaddr + memsz:
            return "not in the core"
        if address + size > vaddr + kept:
            return "a page left out of the core"
        return "cut off the end of the core"

    def read(self, address, size):
        """size bytes at address, exactly, across adjacent segments too; raises MemoryFault."""
        if size <= 0:
            return b""
        # Most reads of a walk fall in the segment of the read before.
        if self._low <= address and address + size <= self._high:
            return self.data[address - self._shift:address - self._shift + size]
        load = self._segment(address)
        if load is not None and address + size <= load[0] + load[3]:
            self._low, self._high, self._shift = load[0], load[0] + load[3], load[0] - load[4]
            at = load[4] + address - load[0]
            return self.data[at:at + size]
        parts = []
        at, end = address, address + size
        while at < end:
            load = self._segment(at)
            if load is None or at >= load[0] + load[1]:
                raise MemoryFault(address, size, "not in the core")
            vaddr, memsz, kept, present, offset = load
            if at >= vaddr + present:
                raise MemoryFault(address, size, self._missing(load, at, 1))
            take = min(end, vaddr + present) - at
            parts.append(self.data[offset + at - vaddr:offset + at - vaddr + take])
            at += take
        return b"".join(parts)

    def image_starts(self):
        """Where an ELF image may begin: each mapping of a file from its start, then each
        segment."""
        starts = [start for start, _, page, _ in self.files if page == 0]
        seen = set(starts)
        return starts + [load[0] for load in self.loads if load[0] not in seen]


def elf_symbols(image, header, wanted):
    """Name to value of each of the names wanted that the file's symbol tables hold. Only the
    names wanted are compared, each against the bytes of the string table, so that the time
    spent depends on the number of symbols only."""
    result = {}
    if header.shoff == 0 or header.shentsize == 0:
        return result
    targets = {name.encode() + b"\0": name for name in wanted}
    longest = max(map(len, targets))
    layout = _SHDR64 if header.bits == 64 else _SHDR32
    what = "the section headers"
    sections = [unpack(layout, image, header.shoff + index * header.shentsize, what)
                for index in range(header.shnum)]
    symbol = _SYM64 if header.bits == 64 else _SYM32
    for section in sections:
        if section[1] not in (2, 11):  # SHT_SYMTAB, SHT_DYNSYM
            continue
        offset, size, link = section[4], section[5], section[6]
        if link >= len(sections):
            raise NoRecord("a symbol table names string table %d of %d" % (link, len(sections)))
        strings, strings_size = sections[link][4], sections[link][5]
        strings_end = min(strings + strings_size, len(image))
        for at in range(offset, offset + size - symbol.size + 1, symbol.size):
            if header.bits == 64:
                name, _, _, _, value, _ = unpack(symbol, image, at, "a symbol table")
            else:
                name, value, _, _, _, _ = unpack(symbol, image, at, "a symbol table")
            start = strings + name
            text = image[start:min(start + longest, strings_end)]
            for target in targets:
                if text.startswith(target):
                    result[targets[target]] = value
    return result
