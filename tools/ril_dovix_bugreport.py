# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Finding the library's dumps in a text: a bare dump, or a bugreport that holds dumps among the
output of other services, with its radio log.

Memory stays bounded by the library's limits: no section can hold more than its buffer's
lines, each with the newline the dump adds, and no line is longer than a buffer.
"""

import array
import datetime
import itertools
import os
import re
import struct
import tempfile

import ril_dovix_timeline
from ril_dovix_input import MAX_BUFFER_BYTES, MAX_LINE_BYTES

BANNER_HEAD = b"========== Haldebug "
BANNER_RE = re.compile(rb"========== Haldebug (Begin|End) Dump ([^\n]*) ==========\n?\Z")
# The stamp and thread id that begin every recorded line: local time to the millisecond.
STAMP = rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) \[(-?\d+)\] "
RECORD_RE = re.compile(STAMP)
# Where a cut item runs on into the next one: a stamp or a banner that begins inside a line.
GLUE_RE = re.compile(STAMP + b"|" + re.escape(BANNER_HEAD))
INT64 = range(-(1 << 63), 1 << 63)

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

# The radio log: its section header names its logcat command.
RADIO_LOG_HEADER_RE = re.compile(
    rb"------ (?:RADIO LOG \(|[^\n']*\(logcat [^\n]*-b radio)[^\n]*\) ------\n?\Z")
MONOTONIC_RE = re.compile(rb"-v +monotonic\b")

# The longest line a dump can hold: a stored line of a whole buffer and its newline. A section
# holds at most a buffer's lines, each with a newline that the dump may add.
LONGEST_LINE = MAX_LINE_BYTES + 1
LARGEST_SECTION = 2 * MAX_BUFFER_BYTES
# What a look-ahead holds in memory before it goes on in a temporary file.
HOLD_MEMORY = 8 << 20


class Reader:
    """One entry's text, a chunk at a time. buf[pos:] is what is not read yet; buf[pos - 1] is
    always kept (a newline stands before the first line), so that a reader can tell whether pos
    is at the start of a line. line_no is the number of the line that pos stands in."""

    def __init__(self, chunks, offset=0, line_no=1):
        self.chunks = chunks
        self.buf = b"\n"
        self.pos = 1
        self.origin = offset - 1  # the entry's offset of buf[0]
        self.line_no = line_no
        self.found = [-1] * (1 + len(LINE_MARKERS))  # where each marker is next, -1: not known
        self.overlong = None  # the length of the last line when it was too long to be one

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
        end of the entry. A line longer than a chunk is gathered in parts, each read once. A
        line longer than any a dump can hold is passed over without being held: it reads as
        b"\n", and overlong tells its length."""
        parts = []
        held = 0
        self.overlong = None
        eol = self.buf.find(b"\n", self.pos)
        while eol < 0:
            held += len(self.buf) - self.pos
            if held > LONGEST_LINE:
                parts = []
            else:
                parts.append(self.buf[self.pos:])
            self.pos = len(self.buf)
            if self._refill(self.pos) is None:
                break
            eol = self.buf.find(b"\n", self.pos)
        if eol >= 0:
            held += eol + 1 - self.pos
            if held <= LONGEST_LINE:
                parts.append(self.buf[self.pos:eol + 1])
            self.pos = eol + 1
            self.line_no += 1
        if held > LONGEST_LINE:
            self.overlong = held
            return b"\n"
        return parts[0] if len(parts) == 1 else b"".join(parts)

    def remainder(self):
        """What is not read yet, as chunks."""
        if self.pos < len(self.buf):
            yield self.buf[self.pos:]
        yield from self.chunks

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
        self.blank = None  # (size, line, offset in the entry) at the last line when it is empty
        self.records_reset = False  # whether a record came since the last look at it

    def add(self, text):
        if self.body is not None:
            self.body += text
        self.size += len(text)

    def add_record(self, stamp, tid):
        self.stamps.append(stamp)
        self.tids.append(tid)
        self.starts.append(self.size)
        self.records_reset = True

    def cut(self, size, line_no):
        """Drops what follows size, from line line_no on: it is not this section's."""
        if self.body is not None:
            del self.body[size:]
        self.size = size
        kept = len(self.starts)
        while kept and self.starts[kept - 1] >= size:
            kept -= 1
        for column in (self.stamps, self.tids, self.starts):
            del column[kept:]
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


class Hold:
    """The text from where a section would end if it was cut: from the first line of dashes
    after its last record, or the empty line before a timeout line, or the first line of the
    bugreport's framing. Once such a framing line came (pending), what follows is read as the
    section's until its End banner shows it whole; when the section turns out cut short,
    the text held is read again as what follows the section."""

    def __init__(self, size, line_no, offset):
        self.size, self.line_no, self.offset = size, line_no, offset
        self.pending = False
        self.spool = tempfile.SpooledTemporaryFile(max_size=HOLD_MEMORY)

    def hold(self, text):
        self.spool.write(text)

    def chunks(self):
        self.spool.seek(0)
        with self.spool:
            while True:
                chunk = self.spool.read(1 << 20)
                if not chunk:
                    return
                yield chunk

    def drop(self):
        self.spool.close()


class Parser:
    """Finds every dump in the input's entries, in order, and marks its malformed spots by line
    number.

    Outside a section only banners count and the framing of the bugreport: a "DUMP OF SERVICE"
    line names the source of the dumps that follow it, until its service's output or the
    dumpstate section closes. Inside one, each line is a record, a continuation of the record
    before it, or a banner. A stamp or a banner that begins inside a line is where a cut item
    ran on into the next item: the line is split there, each part read on its own, and the line
    is marked.

    A line inside a section that reaches its End banner is the section's, whatever it looks
    like: a message may hold lines like the framing. A section whose End banner does not come
    before another banner, before the end of its entry or before it grows larger than any
    section can be, was cut short: it ends at the first framing line after its last record,
    and what follows is read again from there.
    """

    def __init__(self, keep_bodies=True, radio_log=False):
        self.dumps = []
        self.keep_bodies = keep_bodies
        # Each radio log line, its offset in the input and its text, in a temporary file.
        self.radio_log = RadioLog() if radio_log else None
        self.origin = 0  # where the entry being read starts in the whole input
        self.entries = 0
        self.days = {}  # date text -> day number, or None for digits that are not a date
        self.second, self.second_stamp = None, None  # the last record's second and its stamp
        self.overlong = []  # (entry, line, length) of lines passed over inside a section

    def read(self, entry):
        self.entry = entry.name
        self.entry_index = self.entries
        self.entries += 1
        self.reader = Reader(entry.chunks)
        self.service = None
        self.section = None
        self.hold = None
        self.last_end = None  # where the last section closed, to tell adjacent sections apart
        self.in_radio_log = False
        while True:
            reader = self.reader
            if self.section is not None or self.in_radio_log:
                line_no, start = reader.line_no, reader.offset()
                text = reader.line()
                if not text:
                    if self.hold is not None:
                        self._read_again()
                        continue
                    break
                section = self.section
                if section is not None:
                    if (self.hold is None and text[0] not in FRAMING_FIRST and
                            reader.overlong is None and
                            section.size + len(text) <= LARGEST_SECTION):
                        # The common line: a record or its continuation, nothing held.
                        size = section.size
                        self._split(text, start, line_no, False)
                        section.blank = (size, line_no, start) if text == b"\n" else None
                    else:
                        self._section_line(text, start, line_no, reader.overlong)
                elif SECTION_LINE_RE.match(text):
                    self.in_radio_log = False
                    self._outside_line(text)
                elif reader.overlong is None:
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
        self.origin += self.reader.offset()

    def _section_line(self, text, start, line_no, overlong):
        section, hold = self.section, self.hold
        if hold is not None:
            hold.hold(text)
            if (self._ends_held(text) is False or
                    section.size + len(text) > LARGEST_SECTION):
                self._read_again()
                return
        if overlong is not None:
            self.overlong.append((self.entry, line_no, overlong))
            section.malformed.add(line_no)
            section.blank = None
            return
        if section.size + len(text) > LARGEST_SECTION:
            # Larger than a buffer can be, with no framing in it: it was cut short here.
            section.malformed.add(line_no)
            self._close(None, cut=True)
            self._split(text, start, line_no, False)
            return
        if text[0] in FRAMING_FIRST:
            self._framing(text, start, line_no)
        size = section.size
        section.records_reset = False
        self._split(text, start, line_no, False)
        if self.section is section:
            section.blank = (size, line_no, start) if text == b"\n" else None
            if self.hold is not None and not self.hold.pending and section.records_reset:
                self.hold.drop()  # a record after a line of dashes: the dashes are its own
                self.hold = None
        elif self.hold is not None:
            self.hold.drop()
            self.hold = None

    def _ends_held(self, text):
        """Of a line read while a section is held: True when it holds the section's End
        banner, False when another banner, None when neither."""
        at = text.find(BANNER_HEAD)
        if at < 0:
            return None
        banner = BANNER_RE.match(text, at)
        return (banner is not None and banner.group(1) == b"End" and
                banner.group(2) == self.section.name)

    def _framing(self, text, start, line_no):
        """Inside a section: a line that would close the service's output makes the section's
        end pending; a line of dashes may be the cut too, or a message's own."""
        section = self.section
        timeout = TIMEOUT_RE.match(text)
        if (timeout or SERVICE_RE.match(text) or SECTION_LINE_RE.match(text) or
                DURATION_RE.match(text)):
            if self.hold is None:
                # dumpsys ends the line it was in before it says that it stopped reading: an
                # empty line there is its own.
                if timeout and section.blank is not None:
                    self.hold = Hold(*section.blank)
                    self.hold.hold(b"\n")
                else:
                    self.hold = Hold(section.size, line_no, start)
                self.hold.hold(text)
            self.hold.pending = True
        elif text.rstrip(b"\n") == SEPARATOR and self.hold is None:
            self.hold = Hold(section.size, line_no, start)
            self.hold.hold(text)

    def _read_again(self):
        """The held section was cut short: it ends where the hold began, and the text from
        there is read again as what follows it."""
        hold, self.hold = self.hold, None
        self.section.cut(hold.size, hold.line_no)
        self._close(None, cut=True)
        self.overlong = [item for item in self.overlong
                         if item[0] != self.entry or item[1] < hold.line_no]
        self.reader = Reader(itertools.chain(hold.chunks(), self.reader.remainder()),
                             hold.offset, hold.line_no)

    def _outside_line(self, text):
        service = SERVICE_RE.match(text)
        if service:
            self.service = service.group(1).decode("utf-8", "replace")
        elif SECTION_LINE_RE.match(text):
            self.service = None
            self.in_radio_log = (self.radio_log is not None and
                                 RADIO_LOG_HEADER_RE.match(text) is not None)
            if self.in_radio_log and MONOTONIC_RE.search(text):
                self.radio_log.monotonic = True
        elif DURATION_RE.match(text):
            self.service = None

    def _radio_log_line(self, text, start):
        fields = ril_dovix_timeline.logcat_fields(text)
        if fields is not None:
            self.radio_log.add(self.origin + start, text, fields)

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
        framing resumed)."""
        section = self.section
        if cut:
            section.malformed.add(section.begin_line)
        section.blank = None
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



class RadioLog:
    """The radio log's lines in temporary files, each with its offset in the input and its
    stamp's fields (see ril_dovix_timeline.logcat_fields): merge reads them back in their order,
    in memory that does not grow with them, the fields alone first."""

    FIELDS = struct.Struct("<9q")  # offset, the number of fields, the fields
    LENGTH = struct.Struct("<I")

    def __init__(self):
        self.fields_spool = tempfile.TemporaryFile()
        self.lines_spool = tempfile.TemporaryFile()
        self.count = 0
        self.monotonic = False  # stamped with the time since boot (-v monotonic)

    def close(self):
        self.fields_spool.close()
        self.lines_spool.close()

    def add(self, offset, text, fields):
        self.fields_spool.write(self.FIELDS.pack(offset, len(fields),
                                                 *[-1 if value is None else value
                                                   for value in fields + (0,) * 7][:7]))
        self.lines_spool.write(self.LENGTH.pack(len(text)) + text)
        self.count += 1

    def fields(self):
        """(offset, fields) of each line, in the input's order; one iteration at a time."""
        spool, size = self.fields_spool, self.FIELDS.size
        spool.flush()
        spool.seek(0)
        while True:
            block = spool.read(size * 8192)
            if not block:
                return
            for values in self.FIELDS.iter_unpack(block):
                count = values[1]
                fields = values[2:2 + count]
                yield values[0], (None if fields[0] == -1 else fields[0],) + fields[1:] \
                    if count == 7 else fields

    def lines(self):
        """The text of each line, in the input's order; one iteration at a time."""
        spool = self.lines_spool
        spool.flush()
        spool.seek(0)
        while True:
            head = spool.read(4)
            if len(head) < 4:
                return
            yield spool.read(self.LENGTH.unpack(head)[0])

    def __iter__(self):
        """(offset, text) of each line."""
        return ((offset, text) for (offset, _), text in zip(self.fields(), self.lines()))
