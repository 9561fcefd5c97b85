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

import mmap
import os
import stat
import struct
import sys

from ril_dovix_elf import (  # noqa: F401 (PT_LOAD: for the tests)
    ELF_MAGIC, EM_AARCH64, ET_CORE, ET_DYN, PAGE_MASK, PT_LOAD, PT_NOTE, CoreMemory, ElfHeader,
    MemoryFault, NoRecord, build_id, elf_symbols, file_notes, notes)
from ril_dovix_input import (
    MAX_BUFFER_BYTES, MAX_LINES, InputError, open_regular, open_source, write_output)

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
WRITE_BYTES = 1 << 20
# The part of a library's image that holds its ELF header, program headers and notes.
FIRST_PAGE_BYTES = 4096
# A list node and its string are a few words: no offset in them is this large.
MAX_NODE_OFFSET = 4096
# What an ELF core begins with: the magic, the class and data bytes, then e_type at 16.
CORE_HEAD_BYTES = 18
RANDOM_ACCESS = "a core is read by random access: write it to a file first"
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
        if self.cxx not in (LIBSTDCXX, LIBCXX) or not 1 <= self.buffer_count <= 16 or \
                max(self.node_next, self.node_prev, self.node_value, self.str_data,
                    self.str_length, self.str_inline) >= MAX_NODE_OFFSET:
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


def image_notes(memory, start):
    """(pointer size, notes) of the ELF image whose header is at start in memory: each note as
    notes() gives it, with its descriptor's address in place of its offset. (None, []) where the
    memory holds no library's header there. Only the image's first page is read: the library
    keeps its notes there, and a core of many mappings costs a page a mapping at most."""
    first_page_end = start + FIRST_PAGE_BYTES
    try:
        header = ElfHeader(memory.read(start, 64))
        table_end = header.phoff + header.phnum * header.phentsize
        if header.type != ET_DYN or header.phnum == 0 or table_end > FIRST_PAGE_BYTES:
            return None, []
        table = memory.read(start + header.phoff, header.phnum * header.phentsize)
    except (NoRecord, MemoryFault):
        return None, []
    segments = header.segments(table)
    loads = [vaddr for kind, _, vaddr, _, _ in segments if kind == PT_LOAD]
    if not loads:
        return None, []
    base = start - (min(loads) & PAGE_MASK)
    found = []
    for kind, _, vaddr, filesz, _ in segments:
        at = base + vaddr
        if kind != PT_NOTE or at < start or at >= first_page_end:
            continue
        try:
            data = memory.read(at, min(filesz, first_page_end - at))
        except MemoryFault:
            continue
        found += [(name, note_type, at + desc_at, desc)
                  for name, note_type, desc_at, desc in notes(data)]
    return header.pointer, found


def descriptor_in_image(memory, start):
    """The descriptor of the library whose ELF header is at start in memory, or None."""
    pointer, found = image_notes(memory, start)
    for name, note_type, address, desc in found:
        if name == NOTE_NAME and note_type == NOTE_TYPE:
            return Descriptor(desc, address, pointer)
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
    holds what did not hold (empty: the text is what dump() would have written), notes what a
    reader should know besides, and held the buffers whose mutex a thread held.

    Every walk is bounded by what the library can hold: a buffer's limit is at most
    MAX_BUFFER_BYTES, its lines add up to at most its limit (and, while a line is appended,
    that line more), and a list has no more lines than its limit has bytes."""

    def __init__(self, memory, descriptor, notes=()):
        self.memory = memory
        self.d = descriptor
        self.problems = []
        self.notes = list(notes)
        self.held = []
        self.word = struct.Struct("<Q" if descriptor.pointer == 8 else "<I")
        self.u64 = struct.Struct("<Q")
        d = descriptor
        # A node's links and its string's fields, read in one piece.
        value = d.node_value
        self.node_bytes = max(d.node_next, d.node_prev, value + d.str_data,
                              value + d.str_length, value) + d.pointer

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

    def _node(self, node):
        """(back link, next link, data address, length) of the line's node at node."""
        d, word = self.d, self.word
        raw = self.memory.read(node, self.node_bytes)
        back = word.unpack_from(raw, d.node_prev)[0]
        following = word.unpack_from(raw, d.node_next)[0]
        value = d.node_value
        if d.cxx == LIBCXX and raw[value] & 1 == 0:
            length = raw[value] >> 1
            if length > d.str_inline_capacity:
                raise ValueError("a short string of %d bytes" % length)
            return back, following, node + value + d.str_inline, length
        data = word.unpack_from(raw, value + d.str_data)[0]
        length = word.unpack_from(raw, value + d.str_length)[0]
        if d.cxx != LIBCXX and data == node + value + d.str_inline and \
                length > d.str_inline_capacity:
            raise ValueError("a string of %d bytes in its inline room" % length)
        return back, following, data, length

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
        self.held.append(name)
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
        if limit > MAX_BUFFER_BYTES:
            problem("%s: maxBytes %d is above the largest limit a buffer can have, %d"
                    % (label, limit, MAX_BUFFER_BYTES))
            limit = MAX_BUFFER_BYTES
        if used > limit:
            problem("%s: usedBytes %d is above maxBytes %d" % (label, used, limit))
        if size > limit:
            problem("%s: the list counts %d lines, more than maxBytes %d allows"
                    % (label, size, limit))
        # Every line holds at least one byte; a torn count is off by a line or two.
        bound = min(size, limit, MAX_LINES) + 2
        walked = total = length = 0
        before, previous, node = head, head, first
        back_wrong = over = False
        # Brent's cycle detection: a node met again ends the walk, in memory of one node.
        tortoise, power, steps = head, 1, 0
        while node != head:
            if node == tortoise:
                problem("%s: the list comes back to a line it passed, after line %d (a cycle)"
                        % (label, walked))
                return
            if walked >= bound:
                problem("%s: the list does not close after %d lines (a cycle, or a count that "
                        "is wrong)" % (label, walked))
                return
            try:
                back, following, data, length = self._node(node)
                if length == 0 or length > limit:
                    raise ValueError("a line of %d bytes under a limit of %d" % (length, limit))
                text = self.memory.read(data, length)
            except (MemoryFault, ValueError) as error:
                problem("%s: line %d at 0x%x cannot be read: %s" % (label, walked + 1, node,
                                                                    error))
                return
            back_wrong = back != previous
            if back_wrong:
                problem("%s: line %d's back link points to 0x%x, not to the line before it "
                        "(0x%x)" % (label, walked + 1, back, previous))
            if text[-1:] != b"\n":
                problem("%s: line %d does not end in a newline" % (label, walked + 1))
            walked += 1
            total += length
            if total > limit:
                # Only the line being appended takes the lines past the limit, and only until
                # the oldest are evicted: it is the last one.
                if following != head:
                    problem("%s: the lines add up to more than maxBytes %d" % (label, limit))
                    return
                over = True
            yield text
            steps += 1
            if steps == power:
                tortoise, power, steps = node, power * 2, 0
            before, previous, node = previous, node, following
        problems_before = len(self.problems)
        if last != previous:
            problem("%s: the list's last link points to 0x%x, not to its last line (0x%x)"
                    % (label, last, previous))
        if walked != size:
            problem("%s: %d lines walked, the list counts %d" % (label, walked, size))
        if total != used:
            problem("%s: the lines hold %d bytes, usedBytes says %d" % (label, total, used))
        if walked and (over or back_wrong or len(self.problems) > problems_before):
            self._appended(label, walked, length, text, [
                (over, "the oldest lines not yet evicted"),
                (back_wrong, "its back link not yet set"),
                (last != previous and last == before, "the list's last link not yet on it"),
                (size == walked - 1, "the list's count not yet raised"),
                (used == total - length, "usedBytes not yet raised")])

    def _appended(self, label, number, length, text, evidence):
        """Marks the last line as the one being appended, kept, where the list's state says so
        and its bytes are whole."""
        seen = [what for shown, what in evidence if shown]
        if seen and text[-1:] == b"\n":
            self.problems.append("%s: line %d, the last, was being appended when the core was "
                                 "taken (%s): it is kept, its %d bytes whole"
                                 % (label, number, "; ".join(seen), length))


# ---- the library file ----

def _stdin():
    return sys.stdin.buffer if sys.stdin is not None else None


class Library:
    """The library file that --lib names, opened once, checked against the library that the
    memory maps (the build id in the memory's copy of its first page against the file's), and
    placed where the memory maps it. mappings: (start, page offset, file name) of the memory's
    files; notes: what the reader should know of the check."""

    def __init__(self, path, memory, mappings):
        self.path = path
        try:
            source = open_regular(path, _stdin(), "a library file is read by random access")
            try:
                self.image = mmap.mmap(source.fileno(), 0, access=mmap.ACCESS_READ)
            finally:
                source.close()
        except InputError as error:
            raise NoRecord(str(error)) from None
        except (OSError, ValueError) as error:
            raise NoRecord("cannot read %s: %s" % (path, getattr(error, "strerror", None) or
                                                   error)) from None
        try:
            self.header = ElfHeader(self.image)
        except NoRecord as error:
            raise NoRecord("%s: %s" % (path, error)) from None
        if self.header.type != ET_DYN:
            raise NoRecord("%s is not a shared library" % path)
        pointer = getattr(memory, "pointer", self.header.pointer)
        if self.header.pointer != pointer:
            raise NoRecord("%s is a %d-bit library, the memory a %d-bit process's"
                           % (path, self.header.bits, pointer * 8))
        wanted = os.path.basename(os.path.realpath(path))
        starts = [start for start, page, name in mappings
                  if page == 0 and os.path.basename(os.path.realpath(name)) == wanted]
        if not starts:
            raise NoRecord("%s is not mapped in the memory" % path)
        self.notes = []
        self.base = self._check(memory, starts)

    def _check(self, memory, starts):
        """The start of the mapping whose build id is the file's; refuses a file that is not the
        library mapped there, and says where the memory cannot tell."""
        theirs = build_id(file_notes(self.image, self.header))
        known = []
        for start in starts:
            ours = build_id(image_notes(memory, start)[1])
            if ours is not None and ours == theirs:
                return start
            if ours is not None:
                known.append((start, ours))
        if known:
            start, ours = known[0]
            raise NoRecord("%s is not the library that the memory maps at 0x%x: its build id is "
                           "%s, the mapped library's %s" % (self.path, start, theirs or "none",
                                                            ours))
        if theirs is None:
            self.notes.append("%s carries no build id: it cannot be checked against the memory, "
                              "and is read as the library mapped at 0x%x" % (self.path,
                                                                            starts[0]))
        else:
            self.notes.append("the memory does not hold the build id of the library mapped at "
                              "0x%x (its first page was left out): %s (build id %s) is read as "
                              "that library, unchecked" % (starts[0], self.path, theirs))
        return starts[0]

    def descriptor(self):
        """The descriptor from the file, placed where the memory maps it: for a core whose first
        page of the library was left out, or a build without the note (then from the library's
        symbols)."""
        found = note_in_file(self.image, self.header)
        if found is not None:
            return Descriptor(found[0], self.base + found[1], self.header.pointer)
        symbols = elf_symbols(self.image, self.header, (PUBLISHED_SYMBOL, ENABLED_SYMBOL))
        if PUBLISHED_SYMBOL not in symbols:
            raise NoRecord("%s carries neither the record descriptor nor the symbols of the "
                           "published instance" % self.path)
        cxx = LIBCXX if self.image.find(b"libc++") >= 0 else LIBSTDCXX
        enabled = self.base + symbols[ENABLED_SYMBOL] if ENABLED_SYMBOL in symbols else 0
        return Descriptor.assumed(self.header, cxx, self.base + symbols[PUBLISHED_SYMBOL],
                                  enabled)


def note_in_file(image, header):
    """(descriptor, its address relative to the load base) of the note in a library file."""
    for name, note_type, address, desc in file_notes(image, header):
        if name == NOTE_NAME and note_type == NOTE_TYPE:
            return desc, address
    return None


# ---- front ends ----

def open_walk(memory, starts, mappings=(), library=None, notes=()):
    """The walk of the record in memory, found through its note among the images at starts, or
    with library (a path, checked against the memory) through that file."""
    found = list(notes)
    checked = None
    if library is not None:
        checked = Library(library, memory, mappings)
        found += checked.notes
    descriptor = find_descriptor(memory, starts)
    if descriptor is None and checked is not None:
        descriptor = checked.descriptor()
    if descriptor is None:
        raise NoRecord("no libril_dovix record descriptor in the memory (the library is not "
                       "loaded, its first page was left out, or it predates the descriptor: "
                       "try --lib PATH)")
    return Walk(memory, descriptor, found)


def open_core(path, library=None, source=None):
    """The walk of the core at path; source, if given, is path already open. Anything but a
    regular file is refused: a core is read by random access."""
    if source is None:
        try:
            opened = open_regular(path, _stdin(), RANDOM_ACCESS)
        except InputError as error:
            raise NoRecord(str(error)) from None
        try:
            memory = CoreMemory(opened, path)
        finally:
            if opened is not _stdin():
                opened.close()
    else:
        if not _regular(source):
            raise NoRecord("cannot read %s: it is not a regular file, and %s"
                           % (path, RANDOM_ACCESS))
        memory = CoreMemory(source, path)
    mappings = [(start, page, name) for start, _, page, name in memory.files]
    return open_walk(memory, memory.image_starts(), mappings, library, memory.cut)


def _regular(source):
    try:
        return stat.S_ISREG(os.fstat(source.fileno()).st_mode)
    except (OSError, ValueError):
        return False


def finish(walk, name=PROG, report=None):
    """Writes the walk's notes and problems through report (by default to standard error);
    returns the exit status."""
    report = report or sys.stderr.write
    for note in walk.notes:
        report("%s: %s\n" % (name, note))
    for problem in walk.problems:
        report("%s: torn: %s\n" % (name, problem))
    if not walk.problems:
        return EXIT_WHOLE
    report("%s: %s; what could be read was written\n" % (name, torn_cause(walk)))
    return EXIT_TORN


def torn_cause(walk):
    """Why the walk's record was torn, as far as the memory tells: a thread inside a call that
    holds a buffer's mutex (an append, as a crash or a core taken in the middle of it leaves it),
    or damage."""
    if walk.held:
        return ("the record was torn: a thread was inside a record or a dump of %s when the "
                "memory was taken (its mutex was held)" % " and ".join(walk.held))
    return ("the record does not hold together, though no thread held a buffer's mutex: its "
            "memory is damaged")


def is_core_head(head):
    """Whether head, the first CORE_HEAD_BYTES bytes (or more) of a file, begin an ELF core."""
    return len(head) >= CORE_HEAD_BYTES and bytes(head[:4]) == ELF_MAGIC and \
        struct.unpack_from("<H", head, 16)[0] == ET_CORE


def is_core(path):
    """Whether path names a regular file that is an ELF core. Nothing else is read: a FIFO is
    neither waited on nor robbed of its first bytes."""
    if path == "-":
        return False
    try:
        stream, regular = open_source(path, None)
    except InputError:
        return False
    with stream:
        try:
            return regular and is_core_head(stream.read(CORE_HEAD_BYTES))
        except OSError:
            return False


class CoreText:
    """The dump text of a core as an iterator of pieces, for the report tool's other commands.
    Once it has given its last piece, what did not hold has gone to standard error and torn
    tells whether the record was torn (the command's exit status is then 1)."""

    def __init__(self, walk, failure):
        self.walk = walk
        self.failure = failure
        self.torn = False
        self._pieces = iter(walk)
        self._finished = False

    def __iter__(self):
        return self

    def __next__(self):
        try:
            return next(self._pieces)
        except StopIteration:
            if not self._finished:
                self._finished = True
                self.torn = finish(self.walk) == EXIT_TORN
            raise
        except NoRecord as error:
            raise self.failure(str(error)) from None


def core_chunks(path, failure, source=None):
    """The dump text of the core at path, as a CoreText; source, if given, is path already open
    (as open_source opens it: a stream that is not a regular file is refused). Nothing to read
    raises failure with the sentence."""
    try:
        return CoreText(open_core(path, source=source), failure)
    except NoRecord as error:
        raise failure(str(error)) from None


def write_text(walk, out):
    """Writes the walk's text to out, in writes of about WRITE_BYTES: a line at a time costs a
    call a line."""
    pieces, held = [], 0
    for piece in walk:
        pieces.append(piece)
        held += len(piece)
        if held >= WRITE_BYTES:
            out.write(b"".join(pieces))
            pieces, held = [], 0
    out.write(b"".join(pieces))


def command_core(args):
    try:
        walk = open_core(args.input, args.lib)
        if args.out:
            write_output(args.out, lambda out: write_text(walk, out))
        else:
            write_text(walk, sys.stdout.buffer)
            sys.stdout.buffer.flush()
    except NoRecord as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_NO_RECORD
    except BrokenPipeError:
        raise
    except OSError as error:
        sys.stderr.write("%s: cannot write %s: %s\n" % (PROG, args.out or "standard output",
                                                       error.strerror or error))
        return EXIT_NO_RECORD
    return finish(walk)


def add_command(commands):
    """Adds `core CORE [--lib PATH] [--out FILE]` to the report tool's subcommands."""
    core = commands.add_parser("core", help="what dump() would have written, from a core")
    core.add_argument("input", metavar="CORE")
    core.add_argument("--lib", metavar="PATH",
                      help="the library file: for a core without its first page, or an older "
                           "build without the record descriptor; checked against the core's "
                           "build id where the core holds it")
    core.add_argument("--out", metavar="FILE", help="write the dump text here, not to stdout; "
                      "written whole or not at all")
    core.set_defaults(run=command_core)
