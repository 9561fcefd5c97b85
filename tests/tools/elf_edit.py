# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Edits of an ELF core's bytes, for the core reader's tests and its mutation run: the program
headers read and rewritten, a segment split into adjacent pieces, a segment's bytes left out as
a kernel leaves out the pages that its filter excludes."""

import struct

PT_LOAD = 1
FIELDS = {64: ("type", "flags", "offset", "vaddr", "paddr", "filesz", "memsz", "align"),
          32: ("type", "offset", "vaddr", "paddr", "filesz", "memsz", "flags", "align")}
LAYOUTS = {64: struct.Struct("<IIQQQQQQ"), 32: struct.Struct("<IIIIIIII")}


class Core:
    """A core's bytes, to be edited; data is the result."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.bits = {1: 32, 2: 64}[self.data[4]]
        if self.bits == 64:
            self.phoff = struct.unpack_from("<Q", self.data, 32)[0]
            self.phnum = struct.unpack_from("<H", self.data, 56)[0]
        else:
            self.phoff = struct.unpack_from("<I", self.data, 28)[0]
            self.phnum = struct.unpack_from("<H", self.data, 44)[0]
        self.layout = LAYOUTS[self.bits]

    def header_offset(self, index):
        """Where program header index is in the file."""
        return self.phoff + index * self.layout.size

    def headers(self):
        """Each program header as a dict of its fields."""
        return [dict(zip(FIELDS[self.bits], self.layout.unpack_from(self.data,
                                                                    self.header_offset(i))))
                for i in range(self.phnum)]

    def loads(self):
        """(index, header) of each PT_LOAD segment that the file holds."""
        return [(index, header) for index, header in enumerate(self.headers())
                if header["type"] == PT_LOAD and header["filesz"]]

    def load_holding(self, address):
        """(index, header) of the PT_LOAD segment that holds address."""
        for index, header in self.loads():
            if header["vaddr"] <= address < header["vaddr"] + header["filesz"]:
                return index, header
        raise KeyError(hex(address))

    def set(self, index, **fields):
        header = self.headers()[index]
        header.update(fields)
        self.layout.pack_into(self.data, self.header_offset(index),
                              *[header[name] for name in FIELDS[self.bits]])

    def leave_out(self, index):
        """The segment's bytes no longer in the file, as with a coredump_filter without them."""
        self.set(index, filesz=0)

    def split(self, index, piece):
        """Replaces segment index by adjacent segments of piece bytes each (the last one takes the
        rest); the new table goes to the end of the file."""
        headers = self.headers()
        whole = headers.pop(index)
        for start in range(0, whole["filesz"], piece):
            size = min(piece, whole["filesz"] - start)
            headers.append(dict(whole, offset=whole["offset"] + start,
                                vaddr=whole["vaddr"] + start, paddr=0, filesz=size, memsz=size))
        if len(headers) > 0xFFFE:
            raise ValueError("%d segments" % len(headers))
        self.data += b"\0" * (-len(self.data) % 8)
        self.phoff, self.phnum = len(self.data), len(headers)
        for header in headers:
            self.data += self.layout.pack(*[header[name] for name in FIELDS[self.bits]])
        if self.bits == 64:
            struct.pack_into("<Q", self.data, 32, self.phoff)
            struct.pack_into("<H", self.data, 56, self.phnum)
        else:
            struct.pack_into("<I", self.data, 28, self.phoff)
            struct.pack_into("<H", self.data, 44, self.phnum)
