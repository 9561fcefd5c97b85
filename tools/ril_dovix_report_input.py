# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""The report tool's input, opened once and read a chunk at a time as the texts it holds: a dump
or bugreport text, a bugreport zip, the folder a bugreport zip was unzipped into (or that
folder zipped again), a core (read as the dump text of its record), a tombstone or a folder of
them (read as the dump that the library's crash details make), or standard input."""

import io
import os
import re
import shutil
import tempfile
import zipfile
import zlib

import ril_dovix_core
import ril_dovix_input
import ril_dovix_tombstone
from ril_dovix_input import InputError

CHUNK_BYTES = 1 << 20  # what one read of the input takes
ZIP_MAGIC = b"PK\x03\x04"
BOM = b"\xef\xbb\xbf"
# How far into an entry its first lines are looked at, to tell CRLF line ends.
FIRST_LINE_BYTES = 1 << 16
CRLF_LINES = 16
MAIN_ENTRY_BYTES = 4096
# The first line of a text tombstone.
TOMBSTONE_HEAD = b"*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
LSHAL_ENTRY_RE = re.compile(r"lshal-debug/[^/]+\.txt")
BUGREPORT_ENTRY_RE = re.compile(r"bugreport-[^/]*\.txt")


class Entry:
    """One text of the input: its name in the zip or folder (None for a plain file) and its
    bytes as an iterator of chunks."""

    def __init__(self, name, chunks):
        self.name = name
        self.chunks = chunks


class Input:
    """What the whole input told besides its texts: warnings, said once each, and whether a
    core's record was torn (the walk's status, known once its chunks are read)."""

    def __init__(self, path, warn):
        self.path = path
        self.warn = warn
        self.warned = set()
        self.torn = False

    def warn_once(self, kind, message):
        if kind not in self.warned:
            self.warned.add(kind)
            self.warn(message)


def read_chunks(stream, path, what=None):
    """The stream's bytes, a chunk at a time; a failure to read them is the input's fault."""
    try:
        while True:
            chunk = stream.read(CHUNK_BYTES)
            if not chunk:
                return
            yield chunk
    except (OSError, EOFError, zipfile.BadZipFile, zlib.error, RuntimeError,
            NotImplementedError) as error:
        raise InputError("cannot read %s%s: %s" % (path, "" if what is None else ", " + what,
                                                   getattr(error, "strerror", None) or error)
                         ) from None


def open_input(source, stdin):
    """The entries to read, in order: a dump or bugreport text as one entry; of a zip or its
    folder the main text, then lshal-debug/*.txt and dumpstate_board.txt. The input is opened
    once: a pipe or a FIFO is read as a stream, like standard input. Each entry's text is
    read as LF lines without a BOM."""
    for entry in _raw_entries(source, stdin):
        yield Entry(entry.name, plain_text(entry.chunks, source, entry.name))


def _in_tombstones(name):
    return (name.startswith(ril_dovix_tombstone.TOMBSTONES_DIR) and
            ril_dovix_tombstone.is_tombstone_name(name.rsplit("/", 1)[1]))


def _tombstone_entries(found, source):
    """An entry for each tombstone of found ([(name, opener)]) that holds the library's crash
    details, named by its source; a cut or malformed one makes the input torn."""
    chosen, _ = ril_dovix_tombstone.chosen_tombstones(found, source.path)

    def flawed():
        source.torn = True

    for name, text in ril_dovix_tombstone.dump_texts(chosen, source.path, source.warn, flawed):
        yield Entry(name, iter([text]))


def _raw_entries(source, stdin):
    path = source.path
    if path != "-" and os.path.isdir(path):
        yield from _folder_entries(path, source)
        return
    if path == "-" and stdin is None:
        raise InputError("cannot read standard input: it is closed")
    try:
        stream, regular = ril_dovix_input.open_source(path, stdin)
    except (OSError, ValueError) as error:
        raise InputError("cannot read %s: %s" % (path, getattr(error, "strerror", None) or error)
                         ) from None
    with stream:
        try:
            ril_dovix_input.wait_for_writer(stream)
            head = ril_dovix_input.read_head(stream, ril_dovix_input.CORE_HEAD_BYTES)
        except (OSError, ValueError) as error:
            raise InputError("cannot read %s: %s" % (path, getattr(error, "strerror", None) or
                                                     error)) from None
        if ril_dovix_input.is_elf_core(head):
            if not regular:
                raise InputError("%s is a core on a pipe: reading a core needs to seek in it; "
                                 "save it to a file first" % path)
            stream.close()
            yield Entry(None, _core_chunks(source))
            return
        if (head.startswith(TOMBSTONE_HEAD) or
                ril_dovix_tombstone.is_tombstone_name(os.path.basename(path))):
            blob = head + stream.read(ril_dovix_tombstone.MAX_TOMBSTONE_BYTES + 1 - len(head))
            found = [(os.path.basename(path), lambda: io.BytesIO(blob))]
            yield from _tombstone_entries(found, source)
            return
        if not head.startswith(ZIP_MAGIC):
            if regular and stream.seekable():
                # Read again from the start rather than after the head: chunks of one size
                # keep the memory allocator reusing their space (a third less time).
                stream.seek(0)
                head = b""
            yield Entry(None, _prefixed(head, read_chunks(stream, path)))
            return
        if regular and stream.seekable():
            stream.seek(0)
            yield from _zip_entries(stream, path, source)
            return
        # A zip on a pipe: the archive's directory is at its end, so it waits on disk.
        with tempfile.TemporaryFile() as spool:
            spool.write(head)
            try:
                shutil.copyfileobj(stream, spool, CHUNK_BYTES)
            except OSError as error:
                raise InputError("cannot read %s: %s" % (path, error.strerror or error)) from None
            spool.seek(0)
            yield from _zip_entries(spool, path, source)


def _core_chunks(source):
    # Whether the record was torn is known once the core's text has been read whole.
    text = ril_dovix_core.core_chunks(source.path, InputError)
    yield from text
    if text.torn:
        source.torn = True


def _prefixed(head, chunks):
    if head:
        yield head
    del head  # not kept while the rest is read (see plain_text)
    yield from chunks


def plain_text(chunks, source, name):
    """The entry's chunks with a leading UTF-8 BOM dropped and, where every line of its start
    ends in CRLF (a text that passed through another system's tools), each CRLF read as LF;
    each said once. A message's own CR, even before a newline, leaves the text as it is."""
    where = source.path if name is None else "%s: %s" % (source.path, name)
    head = _head(chunks)
    if head.startswith(BOM):
        head = head[len(BOM):]
        source.warn_once("bom", "%s begins with a byte order mark: read without it" % where)
    if _crlf_lines(head):
        source.warn_once("crlf", "%s has CRLF line ends: each read as LF" % where)
        yield from _lf_lines(head, chunks)
        return
    # No reference to the first chunk stays here while the rest is read: one kept keeps the
    # memory allocator from reusing the space of the chunks after it (a third more time).
    chunks = _prefixed(head, chunks)
    del head
    yield from chunks


def _head(chunks):
    """The entry's first chunks, enough to hold its first lines."""
    head = b""
    for chunk in chunks:
        head = head + chunk if head else chunk
        if head.count(b"\n") >= CRLF_LINES or len(head) >= FIRST_LINE_BYTES:
            break
    return head


def _lf_lines(head, chunks):
    carry = b""
    for chunk in _prefixed(head, chunks):
        chunk = carry + chunk
        carry = b"\r" if chunk.endswith(b"\r") else b""
        yield chunk[:len(chunk) - len(carry)].replace(b"\r\n", b"\n")
    if carry:
        yield carry


def _crlf_lines(head):
    """Whether every whole line of head ends in CRLF, and at least the first one does with
    text before it."""
    end = head.rfind(b"\n") + 1
    first = head.find(b"\n")
    return (first > 1 and head[first - 1] == 0x0D and
            head.count(b"\n", 0, end) == head.count(b"\r\n", 0, end))


def _zip_entries(stream, path, source):
    # Entry names are only looked up in the archive, never used as paths on disk.
    try:
        with zipfile.ZipFile(stream) as archive:
            infos = {info.filename: info for info in archive.infolist()}
            prefix = _common_top(list(infos))
            inner = {name[len(prefix):]: infos[name] for name in infos
                     if name.startswith(prefix) and not name.endswith("/")}

            def read(name):
                with _zip_member(archive, inner[name], path) as member:
                    return member.read(MAIN_ENTRY_BYTES)

            # Under the top folder of a bugreport zipped again, or where the whole zip is FS/.
            tombstones = [(name.rsplit("/", 1)[1],
                           lambda info=infos[name]: _zip_member(archive, info, path))
                          for name in sorted(infos)
                          if _in_tombstones(name[len(prefix):]) or _in_tombstones(name)]
            # A zip of tombstones alone has no main text.
            if not tombstones or _has_main_text(inner):
                for name in _chosen(inner, lambda name: inner[name].file_size, path, read):
                    with _zip_member(archive, inner[name], path) as member:
                        yield Entry(name, read_chunks(member, path, name))
            yield from _tombstone_entries(tombstones, source)
    except (zipfile.BadZipFile, zipfile.LargeZipFile, OSError, EOFError, RuntimeError,
            NotImplementedError, ValueError, zlib.error) as error:
        raise InputError("%s: cannot read the zip: %s" % (path, error)) from None


def _zip_member(archive, info, path):
    if info.flag_bits & 0x1:
        raise InputError("%s: the zip is encrypted (%s): unzip it with its password and read "
                         "the folder" % (path, info.filename))
    return archive.open(info)


def _common_top(names):
    """The one top folder that a bugreport zipped again one level deeper holds everything in
    ("" for a bugreport zip as dumpstate writes it)."""
    tops = {name.split("/", 1)[0] for name in names}
    if len(tops) == 1 and names and all("/" in name for name in names):
        return tops.pop() + "/"
    return ""


def _chosen(names, size_of, path, read):
    """The names of the entries to read, in order: the main text, lshal-debug/*.txt,
    dumpstate_board.txt."""
    return [_main_entry(names, size_of, path, read)] + sorted(
        name for name in names if LSHAL_ENTRY_RE.fullmatch(name)) + [
        name for name in ["dumpstate_board.txt"] if name in names]


def _main_entry(names, size_of, path, read):
    if "main_entry.txt" in names:
        main = read("main_entry.txt").decode("utf-8", "replace").strip()
        if main not in names:
            raise InputError("%s: main_entry.txt names %r, which the bugreport does not hold"
                             % (path, main))
        return main
    candidates = [name for name in names if BUGREPORT_ENTRY_RE.fullmatch(name)]
    if not candidates:
        raise InputError("%s: a bugreport without main_entry.txt or bugreport-*.txt" % path)
    return max(candidates, key=lambda name: (size_of(name), name))


def _folder_entries(path, source):
    """The entries of a bugreport's unzipped folder, as its zip would give them; a folder that
    holds only one folder is that folder's bugreport; a folder of tombstones gives theirs. Only
    names found in the folder are opened."""
    tombstones = _folder_tombstones(path)
    if tombstones is not None:
        yield from _tombstone_entries(tombstones, source)
        return
    try:
        for _ in range(2):
            top = sorted(os.listdir(path))
            if len(top) != 1 or not os.path.isdir(os.path.join(path, top[0])):
                break
            path = os.path.join(path, top[0])
        names = [name for name in top if os.path.isfile(os.path.join(path, name))]
        if os.path.isdir(os.path.join(path, "lshal-debug")):
            names += ["lshal-debug/" + name
                      for name in sorted(os.listdir(os.path.join(path, "lshal-debug")))]

        def read(name):
            stream, _ = ril_dovix_input.open_source(os.path.join(path, name), None)
            with stream:
                return ril_dovix_input.read_head(stream, MAIN_ENTRY_BYTES)

        chosen = _chosen(set(names), lambda name: os.path.getsize(os.path.join(path, name)),
                         path, read)
    except OSError as error:
        raise InputError("cannot read %s: %s" % (path, error.strerror or error)) from None
    for name in chosen:
        full = os.path.join(path, name)
        stream, _ = ril_dovix_input.open_source(full, None)
        with stream:
            yield Entry(name, read_chunks(stream, full))
    inner = os.path.join(path, *ril_dovix_tombstone.TOMBSTONES_DIR.split("/"))
    if os.path.isdir(inner):
        yield from _tombstone_entries(_folder_tombstones(inner) or [], source)


def _has_main_text(names):
    return "main_entry.txt" in names or any(BUGREPORT_ENTRY_RE.fullmatch(name) for name in names)


def _folder_tombstones(path):
    """[(name, opener)] of the tombstones in a folder that holds some and no bugreport text,
    else None."""
    try:
        names = sorted(os.listdir(path))
    except OSError as error:
        raise InputError("cannot read %s: %s" % (path, error.strerror or error)) from None
    found = [name for name in names if ril_dovix_tombstone.is_tombstone_name(name)]
    if not found or _has_main_text(names):
        return None

    def opener(name):
        return lambda: ril_dovix_input.open_source(os.path.join(path, name), None)[0]

    return [(name, opener(name)) for name in found]
