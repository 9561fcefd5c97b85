#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Reads what libril_dovix recorded: its dumps, alone or inside a bugreport.

INPUT is a dump file, a bugreport text file, a bugreport zip, a core of a process that used the
library (read as its dump, see `core`) or '-' for standard input. Of a zip it reads the main text
(the entry that main_entry.txt names, or its one large bugreport-*.txt), then the HIDL dumps
lshal-debug/*.txt and dumpstate_board.txt. Each dump shows its source: the service whose
"DUMP OF SERVICE" output holds it, else the zip entry it was read from.

  extract INPUT --out DIR      each section's body, byte for byte, to DIR/<dump>-<name>.txt
  summary INPUT [--horizon D] [--json] [--plot FILE]
                               records, bytes, time span, rates and threads of each section;
                               with --horizon (90s, 10m, 2h), the bufsize that holds that much
  merge INPUT [--logcat] [--dump N|SOURCE]
                               one dump's records in one timeline (G, P), with --logcat the
                               bugreport's radio log (L) merged in
  core CORE [--lib PATH] [--out FILE]
                               what dump() would have written when the core was taken; exit
                               status 1 when the record was torn, 2 when the core holds none

Exit status: 0 done; 1 the input holds a malformed dump (what could be read is still
reported); 2 bad usage or nothing to read.
"""

import argparse
import array
import datetime
import heapq
import json
import math
import os
import re
import shutil
import sys
import tempfile
import zipfile
import zlib

# The core reader beside this file, also when this file runs through runpy.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ril_dovix_core  # noqa: E402

PROG = "ril_dovix_report"
VERSION = "1.0.0"  # the project's version (CMakeLists.txt)
EXIT_OK = 0
EXIT_MALFORMED = 1
EXIT_USAGE = 2

SIZE_PROPERTY = "persist.vendor.radio.haldebug.bufsize"
MIN_SIZE_KIB = 1
MAX_SIZE_KIB = 65536
TOP_THREADS = 5
PLOT_BINS = 2000
CHUNK_BYTES = 1 << 20  # what one read of the input takes

BANNER_HEAD = b"========== Haldebug "
BANNER_RE = re.compile(rb"========== Haldebug (Begin|End) Dump ([^\n]*) ==========\n?\Z")
# The stamp and thread id that begin every recorded line: local time to the millisecond.
STAMP = rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) \[(-?\d+)\] "
RECORD_RE = re.compile(STAMP)
# Where a cut item runs on into the next one: a stamp or a banner that begins inside a line.
GLUE_RE = re.compile(STAMP + b"|" + re.escape(BANNER_HEAD))
INT64 = range(-(1 << 63), 1 << 63)
MS_PER_DAY = 86400000

# The framing that a bugreport puts around each service's output. dumpsys opens a service with
# "DUMP OF SERVICE [PRIORITY ]NAME:" (after a line of 79 dashes), writes "*** SERVICE ... DUMP
# TIMEOUT ..." when it stopped reading one, and closes each with "--------- 0.004s was the
# duration of dumpsys NAME, ending at: ..."; dumpstate's own sections open and close with
# "------ NAME ------" lines.
SERVICE_RE = re.compile(rb"DUMP OF SERVICE (?:(?:CRITICAL|HIGH|NORMAL) )?([^\n]+):\n?\Z")
SECTION_LINE_RE = re.compile(rb"------ [^\n]* ------\n?\Z")
DURATION_RE = re.compile(rb"--------- \d+(?:\.\d+)?s was the duration of dumpsys [^\n]*\n?\Z")
TIMEOUT_RE = re.compile(rb"\*\*\* SERVICE '[^\n]*' DUMP TIMEOUT \([^\n]*\) EXPIRED \*\*\*\n?\Z")
SEPARATOR = b"-" * 79
FRAMING_FIRST = frozenset(b"-D*")
# Outside a dump section only these can matter: a banner, anywhere in a line, and the lines that
# begin a service's output or one of dumpstate's sections (or a line of dashes).
LINE_MARKERS = (b"\nDUMP OF SERVICE ", b"\n------")
MARKER_KEEP = max(map(len, LINE_MARKERS + (BANNER_HEAD,)))

# The radio log: its section header names its logcat command; its lines are in one of the
# threadtime layouts, with a year first (-v year) and a uid column, a name or a number, before
# the pid (-v uid; blank for an entry without a uid).
RADIO_LOG_HEADER_RE = re.compile(
    rb"------ (?:RADIO LOG \(|[^\n']*\(logcat [^\n]*-b radio)[^\n]*\) ------\n?\Z")
THREADTIME_RE = re.compile(
    rb"(?:(\d{4})-)?(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) +"
    rb"(?:\S+ +)?-?\d+ +-?\d+ [VDIWEFSA] ")

DURATION_ARG_RE = re.compile(r"(\d+(?:\.\d+)?)(ms|s|m|h|d)\Z")
DURATION_UNITS = {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400}


class UsageError(Exception):
    """Bad usage or nothing to read: ends the run with exit status 2."""


# ---- input ----

class Entry:
    """One text of the input: its name in the zip (None for a plain file) and its bytes as an
    iterator of chunks."""

    def __init__(self, name, chunks):
        self.name = name
        self.chunks = chunks


def read_chunks(stream, path, what=None):
    """The stream's bytes, a chunk at a time; a failure to read them is the input's fault."""
    try:
        while True:
            chunk = stream.read(CHUNK_BYTES)
            if not chunk:
                return
            yield chunk
    except (OSError, EOFError, zipfile.BadZipFile, zlib.error) as error:
        raise UsageError("cannot read %s%s: %s" % (path, "" if what is None else ", " + what,
                                                   getattr(error, "strerror", None) or error)
                         ) from None


def open_input(path):
    """The entries to read, in order: a dump or bugreport text file as one entry; of a zip the
    main text, then lshal-debug/*.txt and dumpstate_board.txt. Everything is read as a stream.
    Every command reads its input through here, whatever kind of input it is: a core as the dump
    text that its record gives."""
    if ril_dovix_core.is_core(path):
        yield Entry(None, ril_dovix_core.core_chunks(path, UsageError))
        return
    try:
        source = sys.stdin.buffer if path == "-" else open(path, "rb")
    except OSError as error:
        raise UsageError("cannot read %s: %s" % (path, error.strerror or error)) from None
    with source:
        try:
            head = source.read(4)
        except OSError as error:
            raise UsageError("cannot read %s: %s" % (path, error.strerror or error)) from None
        if head != b"PK\x03\x04":
            yield Entry(None, _prefixed(head, read_chunks(source, path)))
            return
        if source.seekable():
            source.seek(0)
            yield from _zip_entries(source, path)
            return
        # A zip on a pipe: the archive's directory is at its end, so it waits on disk.
        with tempfile.TemporaryFile() as spool:
            spool.write(head)
            shutil.copyfileobj(source, spool, CHUNK_BYTES)
            spool.seek(0)
            yield from _zip_entries(spool, path)


def _prefixed(head, chunks):
    if head:
        yield head
    yield from chunks


def _zip_entries(stream, path):
    # Entry names are only looked up in the archive, never used as paths on disk.
    try:
        with zipfile.ZipFile(stream) as archive:
            names = archive.namelist()
            for name in [_main_entry(archive, names, path)] + sorted(
                    name for name in names
                    if re.fullmatch(r"lshal-debug/[^/]+\.txt", name)) + [
                    name for name in ["dumpstate_board.txt"] if name in names]:
                with archive.open(name) as member:
                    yield Entry(name, read_chunks(member, path, name))
    except (zipfile.BadZipFile, zipfile.LargeZipFile, OSError, EOFError) as error:
        raise UsageError("%s: cannot read the zip: %s" % (path, error)) from None


def _main_entry(archive, names, path):
    if "main_entry.txt" in names:
        main = archive.read("main_entry.txt").decode("utf-8", "replace").strip()
        if main not in names:
            raise UsageError("%s: main_entry.txt names %r, which the zip does not hold"
                             % (path, main))
        return main
    candidates = [info for info in archive.infolist()
                  if re.fullmatch(r"bugreport-[^/]*\.txt", info.filename)]
    if not candidates:
        raise UsageError("%s: a zip without main_entry.txt or bugreport-*.txt" % path)
    return max(candidates, key=lambda info: info.file_size).filename


class Reader:
    """One entry's text, a chunk at a time. buf[pos:] is what is not read yet; buf[pos - 1] is
    always kept (a newline stands before the first line), so that a reader can tell whether pos
    is at the start of a line. line_no is the number of the line that pos stands in."""

    def __init__(self, chunks):
        self.chunks = chunks
        self.buf = b"\n"
        self.pos = 1
        self.origin = -1  # the entry's offset of buf[0]
        self.line_no = 1
        self.found = [-1] * (1 + len(LINE_MARKERS))  # where each marker is next, -1: not known

    def offset(self):
        """The entry's offset of pos."""
        return self.origin + self.pos

    def _refill(self, keep):
        """Drops the buffer before keep - 1 and adds the next chunk; returns how far the buffer
        moved, or None at the end of the entry."""
        chunk = next(self.chunks, b"")
        if not chunk:
            return None
        drop = keep - 1
        self.buf = self.buf[drop:] + chunk
        self.origin += drop
        self.pos -= drop
        self.found = [-1] * len(self.found)
        return drop

    def line(self):
        """The rest of the line at pos with its newline (the last line may lack one); b"" at the
        end of the entry. A line longer than a chunk is gathered in parts, each read once."""
        parts = []
        eol = self.buf.find(b"\n", self.pos)
        while eol < 0:
            parts.append(self.buf[self.pos:])
            self.pos = len(self.buf)
            if self._refill(self.pos) is None:
                break
            eol = self.buf.find(b"\n", self.pos)
        if eol >= 0:
            parts.append(self.buf[self.pos:eol + 1])
            self.pos = eol + 1
            self.line_no += 1
        return parts[0] if len(parts) == 1 else b"".join(parts)

    def skip(self):
        """Moves over text that holds no marker, to the next banner (True: pos at the banner) or
        the start of the next line that begins with a marker (False); None at the end."""
        while True:
            at = []
            for index, marker in enumerate((BANNER_HEAD,) + LINE_MARKERS):
                # A line marker includes the newline before the line: pos - 1 is where it may be.
                start = self.pos - (index > 0)
                if self.found[index] < start:
                    found = self.buf.find(marker, start)
                    self.found[index] = len(self.buf) if found < 0 else found
                at.append(self.found[index] + (index > 0))
            nearest = min(at)
            if nearest < len(self.buf):
                self.line_no += self.buf.count(b"\n", self.pos, nearest)
                self.pos = nearest
                return at[0] == nearest
            # Keep what could be the start of a marker cut by the chunk's end.
            keep = max(self.pos, len(self.buf) - MARKER_KEEP)
            self.line_no += self.buf.count(b"\n", self.pos, keep)
            self.pos = keep
            if self._refill(keep) is None:
                self.line_no += self.buf.count(b"\n", self.pos)
                self.pos = len(self.buf)
                return None

    def at_line_start(self):
        return self.buf[self.pos - 1] == 0x0A


# ---- dumps ----

class Section:
    """One buffer's section of a dump. Its body is held only when the command needs the bytes
    (body is None otherwise; size counts them either way). Record i starts at starts[i] in the
    body and runs to the next record's start, or to the end of the body."""

    def __init__(self, name, begin_line, base, keep_body):
        self.name = name  # bytes; None while a cut Begin banner hides it
        self.begin_line = begin_line
        self.base = base  # where the body starts in the whole input
        self.body = bytearray() if keep_body else None
        self.size = 0
        self.stamps = array.array("q")  # milliseconds from day 1 of year 1, local time
        self.tids = array.array("q")
        self.starts = array.array("q")
        self.malformed = set()
        # (size, line) where the section ends if it was cut: at the first line of dashes after
        # its last record, or at the empty line before a timeout line.
        self.cut_at = None
        self.blank = None  # (size, line) at the last line when it is empty

    def add(self, text):
        if self.body is not None:
            self.body += text
        self.size += len(text)

    def add_record(self, stamp, tid):
        self.stamps.append(stamp)
        self.tids.append(tid)
        self.starts.append(self.size)
        self.cut_at = None

    def cut(self, size, line_no):
        """Drops what follows size, from line line_no on: it is not this section's."""
        if self.body is not None:
            del self.body[size:]
        self.size = size
        self.malformed = {number for number in self.malformed if number < line_no}

    def record_end(self, index):
        return self.starts[index + 1] if index + 1 < len(self.starts) else self.size

    def display_name(self):
        return "unknown" if self.name is None else self.name.decode("utf-8", "replace")


class Dump:
    def __init__(self, source, entry, entry_index):
        self.source = source  # str or None
        self.entry = entry  # the zip entry it was read from, None for a plain file
        self.entry_index = entry_index
        self.sections = []

    def names(self):
        return {section.name for section in self.sections}

    def label(self, number):
        return "dump %d" % number if self.source is None else "dump %d (%s)" % (number,
                                                                                self.source)


class Parser:
    """Finds every dump in the input's entries, in order, and marks its malformed spots by line
    number.

    Outside a section only banners count and the framing of the bugreport: a "DUMP OF SERVICE"
    line names the source of the dumps that follow it, until its service's output or the
    dumpstate section closes. Inside one, each line is a record, a continuation of the record
    before it, or a banner. A stamp or a banner that begins inside a line is where a cut item
    ran on into the next item: the line is split there, each part read on its own, and the line
    is marked. A section whose End banner does not come before the line that closes its
    service's output (or before the end of its entry) was cut short: it ends at the first
    framing line after its last record.
    """

    def __init__(self, keep_bodies=True, radio_log=False):
        self.dumps = []
        self.keep_bodies = keep_bodies
        self.radio_log = [] if radio_log else None  # (fields, offset, line) of each line
        self.origin = 0  # where the entry being read starts in the whole input
        self.entries = 0
        self.days = {}  # date text -> day number, or None for digits that are not a date
        self.second, self.second_stamp = None, None  # the last record's second and its stamp

    def read(self, entry):
        self.entry = entry.name
        self.entry_index = self.entries
        self.entries += 1
        reader = self.reader = Reader(entry.chunks)
        self.service = None
        self.section = None
        self.last_end = None  # where the last section closed, to tell adjacent sections apart
        self.in_radio_log = False
        while True:
            if self.section is not None or self.in_radio_log:
                line_no, start = reader.line_no, reader.offset()
                text = reader.line()
                if not text:
                    break
                if self.section is not None:
                    if text[0] not in FRAMING_FIRST or not self._framing(text, line_no):
                        size = self.section.size
                        self._split(text, start, line_no, False)
                        if self.section is not None:
                            self.section.blank = (size, line_no) if text == b"\n" else None
                elif SECTION_LINE_RE.match(text):
                    self.in_radio_log = False
                    self._outside_line(text)
                else:
                    self._radio_log_line(text, start)
                continue
            banner = reader.skip()
            if banner is None:
                break
            line_no, start, glued = reader.line_no, reader.offset(), not reader.at_line_start()
            text = reader.line()
            if banner:
                self._split(text, start, line_no, glued)
            else:
                self._outside_line(text)
        if self.section is not None:
            self._close(None, cut=True)
        self.origin += reader.offset()

    def _outside_line(self, text):
        service = SERVICE_RE.match(text)
        if service:
            self.service = service.group(1).decode("utf-8", "replace")
        elif SECTION_LINE_RE.match(text):
            self.service = None
            self.in_radio_log = (self.radio_log is not None and
                                 RADIO_LOG_HEADER_RE.match(text) is not None)
        elif DURATION_RE.match(text):
            self.service = None

    def _framing(self, text, line_no):
        """Inside a section: True when the line closes the service's output, which cuts the
        section. A line of dashes may be the cut too, or a message's own: it is held in the
        section until the section's end shows which."""
        section = self.section
        timeout = TIMEOUT_RE.match(text)
        if (timeout or SERVICE_RE.match(text) or SECTION_LINE_RE.match(text) or
                DURATION_RE.match(text)):
            # dumpsys ends the line it was in before it says that it stopped reading: an empty
            # line there is its own.
            if timeout and section.cut_at is None and section.blank is not None:
                section.cut_at = section.blank
            self._close(None, cut=True)
            self._outside_line(text)
            return True
        if text.rstrip(b"\n") == SEPARATOR and section.cut_at is None:
            section.cut_at = (section.size, line_no)
        return False

    def _radio_log_line(self, text, start):
        match = THREADTIME_RE.match(text)
        if match:
            fields = tuple(None if group is None else int(group) for group in match.groups())
            self.radio_log.append((fields, self.origin + start, text))

    def _split(self, text, start, line_no, glued):
        """Reads a line (or its part from a banner on) fragment by fragment."""
        pos = 0
        while pos < len(text):
            glue = GLUE_RE.search(text, pos + 1)
            cut = len(text) if glue is None else glue.start()
            self._fragment(text[pos:cut], start + pos, line_no, glued or pos > 0)
            pos = cut

    def _fragment(self, text, start, line_no, glued):
        if text.startswith(BANNER_HEAD):
            self._banner(text, start, line_no, glued)
            return
        section = self.section
        if section is None:
            return  # other text of a bugreport
        record = RECORD_RE.match(text)
        if record:
            second, millis, tid = record.groups()
            if second != self.second:
                self.second, self.second_stamp = second, self._second_stamp(second)
            tid = int(tid)
        if record and self.second_stamp is not None and tid in INT64:
            section.add_record(self.second_stamp + int(millis), tid)
        elif not section.starts:
            glued = True  # text before the first record
        section.add(text)
        if glued:
            section.malformed.add(line_no)

    def _banner(self, text, start, line_no, glued):
        match = BANNER_RE.match(text)
        if match:
            kind, name = match.group(1), match.group(2)
        else:
            # A cut banner: what is left may or may not show which one it was.
            rest = text[len(BANNER_HEAD):len(BANNER_HEAD) + 1]
            ends = rest == b"E" or (rest != b"B" and self.section is not None)
            kind = b"End" if ends else b"Begin"
            name = None
        marked = glued or match is None
        end = start + len(text)
        section = self.section
        if kind == b"End" and section is not None and name in (None, section.name):
            self._close(start)
        elif kind == b"End" and section is not None and section.name is None:
            section.name = name
            self._close(start)
        else:
            if section is not None:
                self._close(start, cut=True)
            self._open(name, end, line_no, start, orphan_end=kind == b"End")
            if kind == b"End":
                self.section.malformed.add(line_no)  # an End without its Begin
                self._close(end)
                return
        target = self.section or self.dumps[-1].sections[-1]
        if marked:
            target.malformed.add(line_no)
        if self.section is None:
            self.last_end = end

    def _open(self, name, body_start, line_no, banner_start, orphan_end=False):
        # A section belongs to the dump before it when it follows that dump's last section
        # directly and its name is new there. An End banner without its Begin joins the last dump
        # of its source wherever it stands: its Begin and records are what was lost between them.
        source = self.service or self.entry
        last = self.dumps[-1] if self.dumps else None
        joins = (last is not None and last.entry_index == self.entry_index and
                 last.source == source and (orphan_end or banner_start == self.last_end))
        if not joins or (name is not None and name in last.names()):
            self.dumps.append(Dump(source, self.entry, self.entry_index))
        self.section = Section(name, line_no, self.origin + body_start, self.keep_bodies)
        self.dumps[-1].sections.append(self.section)

    def _close(self, end, cut=False):
        """Closes the open section at the entry's offset end (None: where the bugreport's
        framing resumed). A cut section ends before a line of dashes after its last record."""
        section = self.section
        if cut:
            section.malformed.add(section.begin_line)
            if section.cut_at is not None:
                section.cut(*section.cut_at)
        section.cut_at = section.blank = None
        self.section = None
        self.last_end = end

    def _second_stamp(self, text):
        """The stamp in milliseconds of "YYYY-MM-DD HH:MM:SS", or None for digits that are not a
        time. Records come many to a second: the parser keeps the last second's."""
        day = self.days.get(text[:10], False)
        if day is False:
            try:
                day = datetime.date(int(text[:4]), int(text[5:7]), int(text[8:10])).toordinal()
            except ValueError:
                day = None
            if len(self.days) > 4096:
                self.days.clear()
            self.days[text[:10]] = day
        hour, minute, second = int(text[11:13]), int(text[14:16]), int(text[17:19])
        if day is None or hour > 23 or minute > 59 or second > 59:
            return None
        return (((day * 24 + hour) * 60 + minute) * 60 + second) * 1000


def to_datetime(stamp):
    day, millis = divmod(stamp, MS_PER_DAY)
    return datetime.datetime.fromordinal(day) + datetime.timedelta(milliseconds=millis)


def to_stamp(moment):
    return (moment.toordinal() * MS_PER_DAY + moment.hour * 3600000 + moment.minute * 60000 +
            moment.second * 1000 + moment.microsecond // 1000)


def format_stamp(stamp):
    moment = to_datetime(stamp)
    return moment.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (moment.microsecond // 1000)


def load_dumps(path, keep_bodies=True, radio_log=False):
    parser = Parser(keep_bodies, radio_log)
    for entry in open_input(path):
        parser.read(entry)
    if not parser.dumps:
        raise UsageError("no dump in %s" % path)
    return parser


def report_malformed(dumps):
    """Writes one line per malformed spot to standard error; returns the exit status."""
    status = EXIT_OK
    for number, dump in enumerate(dumps, 1):
        where = "" if dump.entry is None else dump.entry + ": "
        for section in dump.sections:
            for line in sorted(section.malformed):
                sys.stderr.write("%s: %sline %d: malformed in %s, %s\n"
                                 % (PROG, where, line, dump.label(number),
                                    section.display_name()))
                status = EXIT_MALFORMED
    return status


# ---- extract ----

def file_stem(name):
    """The buffer's name in lower case, each run of other characters than letters and digits as
    one '-'. Only ASCII letters and digits stay, so the result is a plain file name."""
    if name is None:
        return "unknown"
    return re.sub(rb"[^A-Za-z0-9]+", b"-", name).decode("ascii").lower()


def write_new_file(path, body):
    # O_NOFOLLOW: a link planted in DIR cannot send the body elsewhere.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC,
                 0o644)
    with os.fdopen(fd, "wb") as out:
        out.write(body)


def command_extract(args):
    dumps = load_dumps(args.input).dumps
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        raise UsageError("cannot create %s: %s" % (args.out, error.strerror)) from None
    taken = set()
    for number, dump in enumerate(dumps, 1):
        for section in dump.sections:
            stem = "%d-%s" % (number, file_stem(section.name))
            base, suffix = stem, 2
            while stem in taken:  # two sections of one name in one (malformed) dump
                stem, suffix = "%s-%d" % (base, suffix), suffix + 1
            taken.add(stem)
            path = os.path.join(args.out, stem + ".txt")
            try:
                write_new_file(path, section.body)
            except OSError as error:
                raise UsageError("cannot write %s: %s" % (path, error.strerror)) from None
            print("%s: %s, %s, %d bytes, %d records"
                  % (path, dump.label(number), section.display_name(), section.size,
                     len(section.starts)))
    return report_malformed(dumps)


# ---- summary ----

def parse_duration(text):
    match = DURATION_ARG_RE.match(text)
    seconds = float(match.group(1)) * DURATION_UNITS[match.group(2)] if match else 0
    if seconds <= 0:
        raise argparse.ArgumentTypeError(
            "a duration is a number and a unit (ms, s, m, h, d), such as 90s, 10m or 2h; got %r"
            % text)
    return seconds


def section_stats(section):
    count = len(section.starts)
    threads = {}
    for index, tid in enumerate(section.tids):
        entry = threads.get(tid)
        if entry is None:
            entry = threads[tid] = [0, 0]
        entry[0] += 1
        entry[1] += section.record_end(index) - section.starts[index]
    first = min(section.stamps) if count else None
    last = max(section.stamps) if count else None
    span = (last - first) / 1000 if count else None
    rate = span is not None and span > 0
    return {
        "name": section.display_name(),
        "records": count,
        "bytes": section.size,
        "first": format_stamp(first) if count else None,
        "last": format_stamp(last) if count else None,
        "span_s": span,
        "records_per_s": round(count / span, 3) if rate else None,
        "bytes_per_s": round(section.size / span, 3) if rate else None,
        "threads": [{"tid": tid, "records": records, "bytes": held}
                    for tid, (records, held) in
                    sorted(threads.items(), key=lambda item: (-item[1][1], item[0]))],
        "malformed": sorted(section.malformed),
    }


def needed_kib(bytes_per_s, horizon_s):
    """The smallest bufsize in KiB that holds horizon_s of history at bytes_per_s (may exceed
    the largest value the property takes)."""
    return max(MIN_SIZE_KIB, math.ceil(bytes_per_s * horizon_s / 1024))


def format_rate(value):
    return "-" if value is None else "%.1f" % value


def print_summary_text(stats, horizon, recommended):
    for dump in stats:
        for section in dump["sections"]:
            print("%s, %s: %d records, %d bytes"
                  % (dump["label"], section["name"], section["records"], section["bytes"]))
            if section["records"]:
                print("  first %s, last %s, span %.3f s"
                      % (section["first"], section["last"], section["span_s"]))
                if section["bytes_per_s"] is None:
                    print("  rate: no time between the first and last record")
                else:
                    print("  rate: %s records/s, %s bytes/s"
                          % (format_rate(section["records_per_s"]),
                             format_rate(section["bytes_per_s"])))
                threads = section["threads"]
                print("  threads by bytes (%d):" % len(threads))
                for thread in threads[:TOP_THREADS]:
                    print("    %8d  %6d records  %8d bytes"
                          % (thread["tid"], thread["records"], thread["bytes"]))
                if len(threads) > TOP_THREADS:
                    print("    ... %d more" % (len(threads) - TOP_THREADS))
            if section["malformed"]:
                print("  malformed at lines %s" % ", ".join(map(str, section["malformed"])))
    if horizon is None:
        return
    print("to hold %s s of history:" % ("%g" % horizon))
    for dump in stats:
        for section in dump["sections"]:
            kib = section.get("bufsize_kib")
            where = "%s, %s" % (dump["label"], section["name"])
            if kib is None:
                print("  %s: no rate to go by" % where)
            elif kib > MAX_SIZE_KIB:
                held = MAX_SIZE_KIB * 1024 / section["bytes_per_s"]
                print("  %s: %d KiB, more than the largest value (%d KiB holds %.1f s)"
                      % (where, kib, MAX_SIZE_KIB, held))
            else:
                print("  %s: %d KiB" % (where, kib))
    if recommended is None:
        print("no section has a rate: no bufsize to recommend")
    else:
        print("set %s=%d" % (SIZE_PROPERTY, recommended))


def command_summary(args):
    if args.plot:
        if args.plot.rsplit(".", 1)[-1].lower() not in ("png", "svg"):
            raise UsageError("--plot writes a .png or .svg file, not %s" % args.plot)
        plotting = import_pyplot()
    dumps = load_dumps(args.input, keep_bodies=False).dumps
    stats = [{"source": dump.source, "label": dump.label(number),
              "sections": [section_stats(section) for section in dump.sections]}
             for number, dump in enumerate(dumps, 1)]
    recommended = None
    if args.horizon is not None:
        needs = []
        for dump in stats:
            for section in dump["sections"]:
                rate = section["bytes_per_s"]
                section["bufsize_kib"] = None if rate is None else needed_kib(rate, args.horizon)
                if rate is not None:
                    needs.append(section["bufsize_kib"])
        if needs:
            recommended = min(max(needs), MAX_SIZE_KIB)
    if args.json:
        for dump in stats:
            del dump["label"]
        json.dump({"dumps": stats, "recommended_bufsize_kib": recommended}, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        print_summary_text(stats, args.horizon, recommended)
    if args.plot:
        plot_rates(plotting, dumps, args.plot)
    return report_malformed(dumps)


def import_pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        raise UsageError("--plot needs matplotlib: apt-get install python3-matplotlib "
                         "(for /usr/bin/python3) or pip install matplotlib") from None
    return pyplot


def plot_rates(pyplot, dumps, path):
    """Records per second over time, one series per buffer (and dump). Bins are one second wide,
    or wider for a long span so that a series keeps to some thousand points; empty bins show 0."""
    sections = [section for dump in dumps for section in dump.sections if section.stamps]
    figure, axes = pyplot.subplots(figsize=(10, 4))
    if sections:
        origin = min(min(section.stamps) for section in sections) // 1000 * 1000
        span = max(max(section.stamps) for section in sections) - origin
        width = max(1, math.ceil(span / 1000 / PLOT_BINS)) * 1000
    for number, dump in enumerate(dumps, 1):
        for section in dump.sections:
            if not section.stamps:
                continue
            bins = {}
            for stamp in section.stamps:
                index = (stamp - origin) // width
                bins[index] = bins.get(index, 0) + 1
            indexes = range(min(bins), max(bins) + 1)
            label = section.display_name()
            if len(dumps) > 1:
                label = "%s %s" % (dump.label(number), label)
            axes.plot([to_datetime(origin + i * width) for i in indexes],
                      [bins.get(i, 0) * 1000 / width for i in indexes], marker=".",
                      drawstyle="steps-post", label=label)
    axes.set_ylim(bottom=0)
    axes.set_xlabel("local time")
    axes.set_ylabel("records per second")
    if sections:
        axes.legend()
    figure.autofmt_xdate()
    try:
        figure.savefig(path)
    except OSError as error:
        raise UsageError("cannot write %s: %s" % (path, error.strerror)) from None
    print("plot: %s" % path)


# ---- merge ----

def logcat_stamp(fields, near):
    """The stamp of a radio log line; without a year (-v year), the year that puts it nearest to
    the stamp near."""
    year, month, day, hour, minute, second, millis = fields
    moment = datetime.time(hour, minute, second, millis * 1000) if hour < 24 and minute < 60 \
        and second < 60 else None
    if moment is None:
        return None
    best = None
    for candidate in (year,) if year is not None else (near.year - 1, near.year, near.year + 1):
        try:
            stamp = to_stamp(datetime.datetime.combine(datetime.date(candidate, month, day),
                                                       moment))
        except ValueError:
            continue
        if best is None or abs(stamp - to_stamp(near)) < abs(best - to_stamp(near)):
            best = stamp
    return best


def buffer_letter(section):
    return section.display_name()[:1].upper() or "?"


def section_order(section):
    """The indexes of the section's records by stamp; equal stamps keep their order."""
    stamps = section.stamps
    if all(stamps[i] <= stamps[i + 1] for i in range(len(stamps) - 1)):
        return range(len(stamps))  # as recorded: no list to build
    return array.array("q", sorted(range(len(stamps)), key=stamps.__getitem__))


def section_entries(section):
    prefix = buffer_letter(section).encode() + b" "
    body, starts = section.body, section.starts
    for index in section_order(section):
        yield (section.stamps[index], section.base + starts[index], prefix,
               body[starts[index]:section.record_end(index)])


def choose_dump(dumps, choice, path):
    if choice is None:
        return dumps[-1]
    if choice.isdigit():
        number = int(choice)
        if not 1 <= number <= len(dumps):
            raise UsageError("no dump %d: %s holds %d" % (number, path, len(dumps)))
        return dumps[number - 1]
    chosen = [dump for dump in dumps if dump.source == choice]
    if not chosen:
        sources = list(dict.fromkeys(dump.source for dump in dumps if dump.source is not None))
        raise UsageError("no dump from %s in %s (%s)" % (
            choice, path, "sources: " + ", ".join(sources) if sources else "no dump names one"))
    return chosen[-1]


def command_merge(args):
    parser = load_dumps(args.input, radio_log=args.logcat)
    dump = choose_dump(parser.dumps, args.dump, args.input)
    # (stamp, offset in the input, prefix, text): equal stamps keep the order they stood in.
    streams = [section_entries(section) for section in dump.sections]
    if args.logcat:
        stamps = [max(section.stamps) for section in dump.sections if section.stamps]
        near = to_datetime(max(stamps)) if stamps else datetime.datetime.now()
        logcat = []
        for fields, offset, text in parser.radio_log:
            stamp = logcat_stamp(fields, near)
            if stamp is not None:
                logcat.append((stamp, offset, b"L ", text))
        if not logcat:
            raise UsageError("no radio log in %s (no section '------ RADIO LOG "
                             "(logcat -b radio ...) ------')" % args.input)
        logcat.sort(key=lambda entry: entry[:2])
        streams.append(logcat)
    out = sys.stdout.buffer
    for _, _, prefix, text in heapq.merge(*streams, key=lambda entry: entry[:2]):
        lines = text.split(b"\n")
        if lines[-1] == b"":
            lines.pop()
        for line in lines:  # continuation lines carry their record's prefix too
            out.write(prefix + line + b"\n")
    out.flush()
    return report_malformed(parser.dumps)


# ---- command line ----

class Arguments(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("%s: %s (try --help)\n" % (PROG, message))
        sys.exit(EXIT_USAGE)


def build_parser():
    parser = Arguments(prog=PROG, description=__doc__.split("\n\n")[0],
                       epilog=__doc__.split("\n\n", 1)[1],
                       formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version="%s %s" % (PROG, VERSION))
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                     parser_class=Arguments)
    extract = commands.add_parser("extract", help="write each section's body to a file")
    extract.add_argument("input", metavar="INPUT")
    extract.add_argument("--out", required=True, metavar="DIR", help="directory for the files")
    extract.set_defaults(run=command_extract)

    summary = commands.add_parser("summary", help="records, bytes, span and rates per section")
    summary.add_argument("input", metavar="INPUT")
    summary.add_argument("--horizon", type=parse_duration, metavar="DURATION",
                         help="history to hold (90s, 10m, 2h): the bufsize that holds it")
    summary.add_argument("--json", action="store_true", help="print one JSON object")
    summary.add_argument("--plot", metavar="FILE",
                         help="records per second over time, to a .png or .svg (matplotlib)")
    summary.set_defaults(run=command_summary)

    merge = commands.add_parser("merge", help="one dump's records in one timeline")
    merge.add_argument("input", metavar="INPUT")
    merge.add_argument("--logcat", action="store_true",
                       help="merge in the bugreport's radio log, prefixed L")
    merge.add_argument("--dump", metavar="N|SOURCE", help="the dump to merge: its number, from "
                       "1, or its source, the last dump of it (default: the last dump)")
    merge.set_defaults(run=command_merge)

    ril_dovix_core.add_command(commands)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        return args.run(args)
    except UsageError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_USAGE
    except BrokenPipeError:
        # The reader went away (| head): nothing more to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
