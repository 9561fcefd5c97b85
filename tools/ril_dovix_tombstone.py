#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Reads the crash details that libril_dovix leaves in a tombstone: each buffer's newest lines.

INPUT is a tombstone (the text tombstone_NN or the protobuf tombstone_NN.pb), a folder of them
(a bugreport's FS/data/tombstones/, or an unpacked bugreport, whose FS/data/tombstones/ is
read), or a bugreport zip. Where a tombstone's text and protobuf are both there, the protobuf is
read: it holds the bytes as they were, where the text form writes some bytes as escapes.

  summary INPUT            each detail: its tombstone, the crash's pid and time, lines, bytes,
                           and whether its newest line was cut short
  extract INPUT --out DIR  each detail as a dump of its buffer's section, to
                           DIR/<tombstone>-<buffer>.txt

Exit status: 0 done; 1 a tombstone or a detail was malformed (what could be read is still
reported); 2 bad usage, an input that cannot be read, or no crash detail of the library in it.
"""

import argparse
import os
import re
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ril_dovix_input  # noqa: E402

PROG = "ril_dovix_tombstone"
EXIT_OK = 0
EXIT_MALFORMED = 1
EXIT_USAGE = 2

# The library names each detail "libril_dovix " and its buffer's name.
NAME_PREFIX = b"libril_dovix "
# A tombstone is read whole; one larger than the library's largest buffer is no tombstone that
# this reader needs (the details are 8 KiB each).
MAX_TOMBSTONE_BYTES = ril_dovix_input.MAX_BUFFER_BYTES
# The most tombstone files one input may name: the platform keeps 32, each in two forms.
MAX_TOMBSTONES = 256
TOMBSTONES_DIR = "FS/data/tombstones/"
TOMBSTONE_NAME_RE = re.compile(r"tombstone_\d+(\.pb)?\Z")

BANNER = b"========== Haldebug %s Dump %s ==========\n"
STAMP_RE = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[-?\d+\] ")
DETAIL_PREFIX = b"Extra crash detail: "
PID_RE = re.compile(rb"pid: (\d+), tid: \d+")
TIMESTAMP_PREFIX = b"Timestamp: "

# The protobuf's fields that this reader takes: Tombstone.timestamp (4), .pid (5) and
# .crash_details (21), CrashDetail.name (1) and .data (2).
FIELD_TIMESTAMP = 4
FIELD_PID = 5
FIELD_CRASH_DETAILS = 21
FIELD_DETAIL_NAME = 1
FIELD_DETAIL_DATA = 2


class Malformed(Exception):
    """An input, or a part of it, is not what it claims to be; the message is a sentence."""


class Detail:
    """One of the library's crash details, as a dump of its buffer's newest lines."""

    def __init__(self, source, pid, timestamp, buffer, data, exact):
        self.source = source        # the tombstone it was read from
        self.pid = pid              # the crashed process, or None
        self.timestamp = timestamp  # the crash's time as the tombstone writes it, or None
        self.buffer = buffer        # the buffer's name
        self.exact = exact          # read from the protobuf, byte for byte
        self.lines, self.cut = split_window(data)

    def describe_source(self):
        facts = []
        if self.pid is not None:
            facts.append("pid %d" % self.pid)
        if self.timestamp:
            facts.append("crashed %s" % self.timestamp)
        return "%s (%s)" % (self.source, ", ".join(facts)) if facts else self.source

    def dump(self):
        """The section of the buffer as the process's dump() would have written it at the crash,
        but for lines that the window had no room for."""
        name = self.buffer.encode("utf-8", "surrogateescape")
        return BANNER % (b"Begin", name) + self.lines + BANNER % (b"End", name)


def split_window(data):
    """(whole lines, cut part) of a window: whole lines end in a zero byte, which is not theirs;
    without it the newest line was cut short, and it is the part from the last line's start."""
    whole = data.rstrip(b"\0")
    if b"\0" in whole:
        raise Malformed("a zero byte among its lines")
    if len(whole) < len(data) or not whole:
        return whole, None
    # The cut line starts after the last newline where what follows could begin a stamp, even
    # cut short; else (a message of several lines, cut) at the last whole stamp.
    tail = whole.rfind(b"\n") + 1
    if not could_begin_record(whole[tail:]):
        starts = [m.start() for m in LINE_START_RE.finditer(whole)]
        tail = starts[-1] if starts else 0
    return whole[:tail], whole[tail:]


# A stamp's shape, digit by digit, up to its thread id.
STAMP_SHAPE = b"0000-00-00 00:00:00.000 ["
LINE_START_RE = re.compile(rb"(?:^|(?<=\n))" + STAMP_RE.pattern)


def could_begin_record(text):
    """Whether text is a recorded line's beginning, or the beginning of one cut short."""
    if STAMP_RE.match(text):
        return True
    for index, byte in enumerate(text[:len(STAMP_SHAPE)]):
        shape = STAMP_SHAPE[index]
        if (shape == 0x30 and not 0x30 <= byte <= 0x39) or (shape != 0x30 and byte != shape):
            return False
    rest = text[len(STAMP_SHAPE):]
    return len(text) <= len(STAMP_SHAPE) or re.fullmatch(rb"-?\d*(?:\] ?)?", rest) is not None


# The text form.

def unescape(text):
    """The bytes of a detail's text: a backslash and the octal value of a byte that fails
    isprint(), without leading zeros. Only escapes of such bytes are taken as escapes, the
    longest first, so that "\\12" and the "3" after it read as a newline and "3"."""
    out = bytearray()
    index = 0
    while index < len(text):
        byte = text[index]
        if byte != 0x5C:
            out.append(byte)
            index += 1
            continue
        digits = 0
        while digits < 3 and index + 1 + digits < len(text) and \
                0x30 <= text[index + 1 + digits] <= 0x37:
            digits += 1
        if text[index + 1:index + 2] == b"0":
            digits = min(digits, 1)
        for width in range(digits, 0, -1):
            value = int(text[index + 1:index + 1 + width], 8)
            if value <= 0xFF and not 0x20 <= value <= 0x7E:
                out.append(value)
                index += 1 + width
                break
        else:
            out.append(byte)
            index += 1
    return bytes(out)


def parse_text(blob, source):
    """(pid, timestamp, [(name, data)]) of a text tombstone. A detail runs from its "Extra crash
    detail:" to the first line that ends with a quote and is not followed by a recorded line: the
    first Android 15 versions leave newlines in the data as they are."""
    lines = blob.split(b"\n")
    pid = timestamp = None
    details = []
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if pid is None and PID_RE.match(line):
            pid = int(PID_RE.match(line).group(1))
        elif timestamp is None and line.startswith(TIMESTAMP_PREFIX):
            timestamp = line[len(TIMESTAMP_PREFIX):].decode("ascii", "replace")
        if not line.startswith(DETAIL_PREFIX):
            continue
        rest = line[len(DETAIL_PREFIX):]
        name, separator, value = rest.partition(b": '")
        if not separator:
            raise Malformed("%s: a crash detail line without its \": '\"" % source)
        parts = [value]
        while not (parts[-1].endswith(b"'") and
                   (index >= len(lines) or not STAMP_RE.match(lines[index]))):
            if index >= len(lines):
                raise Malformed("%s: a crash detail without its closing quote" % source)
            parts.append(lines[index])
            index += 1
        details.append((unescape(name), unescape(b"\n".join(parts)[:-1])))
    return pid, timestamp, details


# The protobuf form: only its wire format, for the few fields read here.

def varint(blob, index):
    value = shift = 0
    while True:
        if index >= len(blob) or shift > 63:
            raise Malformed("a number runs past its message")
        byte = blob[index]
        index += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, index


def fields(blob):
    """Yields (number, wire type, value) of a message: an int for a varint, bytes otherwise."""
    index = 0
    while index < len(blob):
        key, index = varint(blob, index)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, index = varint(blob, index)
        elif wire in (1, 5):
            width = 8 if wire == 1 else 4
            if index + width > len(blob):
                raise Malformed("a fixed-size field runs past its message")
            value, index = blob[index:index + width], index + width
        elif wire == 2:
            length, index = varint(blob, index)
            if length > len(blob) - index:
                raise Malformed("a field of %d bytes in %d" % (length, len(blob) - index))
            value, index = blob[index:index + length], index + length
        else:
            raise Malformed("wire type %d is none that a tombstone uses" % wire)
        yield number, wire, value


def parse_proto(blob, source):
    pid = timestamp = None
    details = []
    try:
        for number, wire, value in fields(blob):
            if number == FIELD_PID and wire == 0:
                pid = value
            elif number == FIELD_TIMESTAMP and wire == 2:
                timestamp = value.decode("utf-8", "replace")
            elif number == FIELD_CRASH_DETAILS and wire == 2:
                name = data = b""
                for inner, inner_wire, inner_value in fields(value):
                    if inner_wire != 2:
                        continue
                    if inner == FIELD_DETAIL_NAME:
                        name = inner_value
                    elif inner == FIELD_DETAIL_DATA:
                        data = inner_value
                details.append((name, data))
    except Malformed as error:
        raise Malformed("%s: not a tombstone's protobuf: %s" % (source, error)) from None
    return pid, timestamp, details


# Inputs.

def _read_bounded(stream, source):
    blob = stream.read(MAX_TOMBSTONE_BYTES + 1)
    if len(blob) > MAX_TOMBSTONE_BYTES:
        raise Malformed("%s: larger than %d MiB, no tombstone"
                        % (source, MAX_TOMBSTONE_BYTES >> 20))
    return blob


def _tombstone_files(path):
    """(source, opener) of each tombstone of path, the protobuf of a pair only."""
    if os.path.isdir(path):
        inner = os.path.join(path, *TOMBSTONES_DIR.split("/"))
        folder = inner if os.path.isdir(inner) else path
        names = [n for n in sorted(os.listdir(folder)) if TOMBSTONE_NAME_RE.match(n)]
        found = [(name, lambda n=name: open(os.path.join(folder, n), "rb")) for name in names]
    else:
        stream, _ = ril_dovix_input.open_source(path, sys.stdin.buffer)
        with stream:
            head = stream.read(4)
            if head != b"PK\x03\x04":
                blob = head + _read_bounded(stream, path)
                return [(os.path.basename(path), blob)], []
        try:
            archive = zipfile.ZipFile(path)
        except (zipfile.BadZipFile, OSError, ValueError) as error:
            raise ril_dovix_input.InputError("cannot read %s as a zip: %s" % (path, error))
        found = []
        for info in archive.infolist():
            base = info.filename.rsplit("/", 1)[-1]
            if info.filename.startswith(TOMBSTONES_DIR) and TOMBSTONE_NAME_RE.match(base):
                found.append((base, lambda i=info: archive.open(i)))
    return chosen_tombstones(found, path)


def chosen_tombstones(found, path):
    """([(name, opener)], [note]) of found, a list of (name, opener) of tombstone files: the
    protobuf of a pair only, at most MAX_TOMBSTONES of them."""
    if len(found) > MAX_TOMBSTONES:
        raise ril_dovix_input.InputError("%s names %d tombstones, more than %d"
                                         % (path, len(found), MAX_TOMBSTONES))
    names = {name for name, _ in found}
    notes = ["%s: read from %s.pb" % (name, name) for name, _ in found if name + ".pb" in names]
    return [(name, opener) for name, opener in found if name + ".pb" not in names], notes


def is_tombstone_name(name):
    return TOMBSTONE_NAME_RE.match(name) is not None


def dump_texts(found, path, warn, flawed):
    """For the report tool: (source, text) of each tombstone of found, [(name, opener)] as
    chosen_tombstones() gives them, that holds details of the library: the text is the dump
    that the details make, one section per buffer, and the source names the tombstone with the
    crash's pid and time. warn(sentence) hears of each cut line and each malformed tombstone or
    detail, and flawed() is called for each."""
    for name, opener in found:
        try:
            with opener() as stream:
                blob = _read_bounded(stream, name)
        except (OSError, zipfile.BadZipFile, EOFError, ValueError) as error:
            warn("%s: %s: cannot be read: %s" % (path, name, error))
            flawed()
            continue
        except Malformed as error:
            warn("%s: %s" % (path, error))
            flawed()
            continue
        details, _, problems = details_of(name, blob)
        for problem in problems:
            warn("%s: %s" % (path, problem))
            flawed()
        if not details:
            continue
        for detail in details:
            if detail.cut is not None:
                warn("%s: %s, %s: the newest line was cut short after %d bytes: left out"
                     % (path, detail.describe_source(), detail.buffer, len(detail.cut)))
                flawed()
        yield details[0].describe_source(), b"".join(detail.dump() for detail in details)


def details_of(name, blob):
    """(details, others, problems) of one tombstone named name, whose bytes are blob: the
    library's details, the number of other code's, and sentences on what was malformed. The
    protobuf form is taken by its name (.pb) or where the bytes are no text tombstone."""
    parse = parse_proto if name.endswith(".pb") or not _looks_like_text(blob) else parse_text
    try:
        pid, timestamp, named = parse(blob, name)
    except Malformed as error:
        return [], 0, [str(error)]
    details, others, problems = [], 0, []
    for detail_name, data in named:
        if not detail_name.startswith(NAME_PREFIX):
            others += 1
            continue
        buffer = detail_name[len(NAME_PREFIX):].decode("utf-8", "surrogateescape")
        try:
            details.append(Detail(name, pid, timestamp, buffer, data, parse is parse_proto))
        except Malformed as error:
            problems.append("%s: the detail of %s: %s" % (name, buffer, error))
    return details, others, problems


def read_details(path):
    """([Detail], [note], [problem]) of every crash detail of the library in path: the notes say
    what was passed over, the problems what could not be read. Raises
    ril_dovix_input.InputError when path cannot be read at all."""
    found, notes = _tombstone_files(path)
    details, problems, others = [], [], 0
    for name, source in found:
        if isinstance(source, bytes):
            blob = source
        else:
            try:
                with source() as stream:
                    blob = _read_bounded(stream, name)
            except (OSError, zipfile.BadZipFile, EOFError, ValueError) as error:
                problems.append("%s: cannot be read: %s" % (name, error))
                continue
            except Malformed as error:
                problems.append(str(error))
                continue
        found_details, found_others, found_problems = details_of(name, blob)
        details += found_details
        others += found_others
        problems += found_problems
    if others:
        notes.append("%d crash detail%s of other code passed over" % (others, "s"[others == 1:]))
    return details, notes, problems


def _looks_like_text(blob):
    return blob.startswith(b"***") or b"\npid: " in blob[:4096] or b"Extra crash detail: " in blob


# Commands.

def _load(path):
    try:
        return read_details(path)
    except ril_dovix_input.InputError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return None


def _finish(details, problems, path):
    for problem in problems:
        sys.stderr.write("%s: %s\n" % (PROG, problem))
    if not details:
        sys.stderr.write("%s: no crash detail of libril_dovix in %s\n" % (PROG, path))
    if problems:
        return EXIT_MALFORMED
    return EXIT_OK if details else EXIT_USAGE


def command_summary(args):
    loaded = _load(args.input)
    if loaded is None:
        return EXIT_USAGE
    details, notes, problems = loaded
    for note in notes:
        print("note: %s" % note)
    for detail in details:
        records = len(STAMP_RE.findall(detail.lines)) if detail.lines else 0
        print("%s: %s: %d records, %d bytes%s%s" % (
            detail.describe_source(), detail.buffer, records, len(detail.lines),
            "" if detail.cut is None else
            "; the newest line was cut short after %d bytes (left out)" % len(detail.cut),
            "" if detail.exact else "; read from the text form"))
    return _finish(details, problems, args.input)


def command_extract(args):
    loaded = _load(args.input)
    if loaded is None:
        return EXIT_USAGE
    details, notes, problems = loaded
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        sys.stderr.write("%s: cannot make %s: %s\n" % (PROG, args.out, error.strerror))
        return EXIT_USAGE
    for detail in details:
        stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", "%s-%s" % (detail.source, detail.buffer))
        target = os.path.join(args.out, stem + ".txt")
        if os.path.lexists(target):
            sys.stderr.write("%s: %s exists; nothing written over\n" % (PROG, target))
            return EXIT_USAGE
        ril_dovix_input.write_whole(target, lambda stream, d=detail: stream.write(d.dump()))
        print("%s: %s -> %s" % (detail.describe_source(), detail.buffer, target))
    return _finish(details, problems, args.input)


class Arguments(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("%s: %s (try --help)\n" % (PROG, message))
        sys.exit(EXIT_USAGE)


def main(argv=None):
    parser = Arguments(prog=PROG, description=__doc__.split("\n\n")[0],
                       epilog=__doc__.split("\n\n", 1)[1],
                       formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                     parser_class=Arguments)
    summary = commands.add_parser("summary", help="each detail's source, records and bytes")
    summary.add_argument("input", metavar="INPUT")
    summary.set_defaults(run=command_summary)
    extract = commands.add_parser("extract", help="each detail as a dump file")
    extract.add_argument("input", metavar="INPUT")
    extract.add_argument("--out", required=True, metavar="DIR")
    extract.set_defaults(run=command_extract)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_OK
    except OSError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
