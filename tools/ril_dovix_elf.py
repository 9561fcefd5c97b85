# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""The ELF that the core reader reads: headers, program headers, notes and symbols of a library
file, and the memory that a core file holds."""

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


class NoRecord(Exception):
    """Nothing to read: not a core, no library, no instance yet, or an unknown descriptor."""


class MemoryFault(Exception):
    """A read of memory that the core or the process does not hold."""

    def __init__(self, address, size, why="not in the memory"):
        super().__init__("%d bytes at 0x%x: %s" % (size, address, why))
        self.address = address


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
            self.type, self.machine = struct.unpack_from("<HH", data, 16)
            (self.phoff,) = struct.unpack_from("<Q", data, 32)
            self.phentsize, self.phnum = struct.unpack_from("<HH", data, 54)
            self.shoff = struct.unpack_from("<Q", data, 40)[0]
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 58)
        else:
            self.type, self.machine = struct.unpack_from("<HH", data, 16)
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
