#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Reads what libril_dovix recorded: its dumps, alone or inside a bugreport.

INPUT is a dump file, a bugreport text file, a bugreport zip (the text file that its
main_entry.txt names, or its one large bugreport-*.txt), a core of a process that used the
library (read as its dump, see `core`) or '-' for standard input.

  extract INPUT --out DIR      each section's body, byte for byte, to DIR/<dump>-<name>.txt
  summary INPUT [--horizon D] [--json] [--plot FILE]
                               records, bytes, time span, rates and threads of each section;
                               with --horizon (90s, 10m, 2h), the bufsize that holds that much
  merge INPUT [--logcat] [--dump N]
                               one dump's records in one timeline (G, P), with --logcat the
                               bugreport's radio log (L) merged in
  core CORE [--lib PATH] [--out FILE]
                               what dump() would have written when the core was taken; exit
                               status 1 when the record was torn, 2 when the core holds none

Exit status: 0 done; 1 the input holds a malformed dump (what could be read is still
reported); 2 bad usage or nothing to read.
"""

import argparse
import datetime
import io
import json
import math
import os
import re
import sys
import zipfile

# The core reader beside this file, also when this file runs through runpy.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ril_dovix_core  # noqa: E402

PROG = "ril_dovix_report"
EXIT_OK = 0
EXIT_MALFORMED = 1
EXIT_USAGE = 2

SIZE_PROPERTY = "persist.vendor.radio.haldebug.bufsize"
MIN_SIZE_KIB = 1
MAX_SIZE_KIB = 65536
TOP_THREADS = 5
PLOT_BINS = 2000

BANNER_HEAD = b"========== Haldebug "
BANNER_RE = re.compile(rb"========== Haldebug (Begin|End) Dump ([^\n]*) ==========\n?\Z")
# The stamp and thread id that begin every recorded line: local time to the millisecond.
STAMP = rb"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) \[(-?\d+)\] "
RECORD_RE = re.compile(STAMP)
# Where a cut item runs on into the next one: a stamp or a banner that begins inside a line.
GLUE_RE = re.compile(STAMP + b"|" + re.escape(BANNER_HEAD))

# A bugreport's sections begin with a header line; the radio log's names its logcat command.
SECTION_HEADER_RE = re.compile(rb"^------ [^\n]*", re.M)
RADIO_LOG_HEADER_RE = re.compile(
    rb"------ (?:RADIO LOG \(|[^\n']*\(logcat [^\n]*-b radio)[^\n]*\) ------\Z")
THREADTIME_RE = re.compile(
    rb"^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\s+-?\d+\s+-?\d+ [VDIWEFSA] [^\n]*\n?",
    re.M)

DURATION_RE = re.compile(r"(\d+(?:\.\d+)?)(ms|s|m|h|d)\Z")
DURATION_UNITS = {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400}


class UsageError(Exception):
    """Bad usage or nothing to read: ends the run with exit status 2."""


class Record:
    """One recorded line with its continuation lines: input[start:end]."""

    __slots__ = ("stamp", "tid", "start", "end")

    def __init__(self, stamp, tid, start, end):
        self.stamp = stamp
        self.tid = tid
        self.start = start
        self.end = end


class Section:
    """One buffer's section of a dump: its body is input[body_start:body_end]."""

    def __init__(self, name, body_start, begin_line):
        self.name = name  # bytes; None while a cut Begin banner hides it
        self.body_start = body_start
        self.body_end = body_start
        self.begin_line = begin_line
        self.records = []
        self.malformed = set()

    def display_name(self):
        return "unknown" if self.name is None else self.name.decode("utf-8", "replace")


class Dump:
    def __init__(self):
        self.sections = []

    def names(self):
        return {section.name for section in self.sections}


class Parser:
    """Finds every dump in a text, in order, and marks its malformed spots by line number.

    Outside a section only banners count, so the rest of a bugreport is skipped over. Inside one,
    each line is a record, a continuation of the record before it, or a banner. A stamp or a
    banner that begins inside a line is where a cut item ran on into the next item: the line is
    split there, each part read on its own, and the line is marked.
    """

    def __init__(self, data):
        self.data = data
        self.dumps = []
        self.section = None
        self.last_end = -1  # where the last section closed, to tell adjacent sections apart

    def parse(self):
        data = self.data
        pos = 0
        line_no = 1
        while pos < len(data):
            line_start = pos
            if self.section is None:
                found = data.find(BANNER_HEAD, pos)
                if found < 0:
                    break
                line_no += data.count(b"\n", pos, found)
                line_start = data.rfind(b"\n", 0, found) + 1
                pos = found
            eol = data.find(b"\n", pos)
            end = len(data) if eol < 0 else eol + 1
            start = pos
            while start < end:
                glue = GLUE_RE.search(data, start + 1, end)
                cut = end if glue is None else glue.start()
                self._fragment(start, cut, line_no, start != line_start)
                start = cut
            pos = end
            line_no += 1
        if self.section is not None:
            self._close(len(data), unterminated=True)
        return self.dumps

    def _fragment(self, start, end, line_no, glued):
        data = self.data
        if data.startswith(BANNER_HEAD, start, end):
            self._banner(start, end, line_no, glued)
            return
        section = self.section
        if section is None:
            return  # other text of a bugreport
        record = RECORD_RE.match(data, start, end)
        stamp = _stamp(record) if record else None
        if stamp is not None:
            section.records.append(Record(stamp, int(record.group(8)), start, end))
        elif section.records:
            section.records[-1].end = end
        else:
            glued = True  # text before the first record
        if glued:
            section.malformed.add(line_no)

    def _banner(self, start, end, line_no, glued):
        match = BANNER_RE.match(self.data, start, end)
        if match:
            kind, name = match.group(1), match.group(2)
        else:
            # A cut banner: what is left may or may not show which one it was.
            rest = self.data[start + len(BANNER_HEAD):start + len(BANNER_HEAD) + 1]
            ends = rest == b"E" or (rest != b"B" and self.section is not None)
            kind = b"End" if ends else b"Begin"
            name = None
        marked = glued or match is None
        section = self.section
        if kind == b"End" and section is not None and name in (None, section.name):
            self._close(start)
        elif kind == b"End" and section is not None and section.name is None:
            section.name = name
            self._close(start)
        else:
            if section is not None:
                self._close(start, unterminated=True)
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
        # wherever it stands: its Begin and records are what was lost between them.
        joins = self.dumps and (orphan_end or banner_start == self.last_end)
        if not joins or (name is not None and name in self.dumps[-1].names()):
            self.dumps.append(Dump())
        self.section = Section(name, body_start, line_no)
        self.dumps[-1].sections.append(self.section)

    def _close(self, body_end, unterminated=False):
        section = self.section
        section.body_end = body_end
        if unterminated:
            section.malformed.add(section.begin_line)
        self.section = None
        self.last_end = body_end


def _stamp(match):
    """The record's stamp as a naive local datetime, or None for digits that are not a date."""
    fields = [int(group) for group in match.groups()[:7]]
    try:
        return datetime.datetime(*fields[:6], fields[6] * 1000)
    except ValueError:
        return None


def format_stamp(stamp):
    return stamp.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (stamp.microsecond // 1000)


# ---- input ----

def read_input(path):
    """The text to read: the file, standard input, the bugreport text inside a zip, or the
    dump text of a core."""
    if ril_dovix_core.is_core(path):
        return ril_dovix_core.core_text(path, UsageError)
    try:
        if path == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as source:
                data = source.read()
    except OSError as error:
        raise UsageError("cannot read %s: %s" % (path, error.strerror or error)) from None
    if data.startswith(b"PK\x03\x04"):
        return _bugreport_text(io.BytesIO(data), path)
    return data


def _bugreport_text(stream, path):
    # Entry names are only looked up in the archive, never used as paths on disk.
    try:
        with zipfile.ZipFile(stream) as archive:
            names = archive.namelist()
            if "main_entry.txt" in names:
                main = archive.read("main_entry.txt").decode("utf-8", "replace").strip()
                if main not in names:
                    raise UsageError("%s: main_entry.txt names %r, which the zip does not hold"
                                     % (path, main))
            else:
                candidates = [info for info in archive.infolist()
                              if re.fullmatch(r"bugreport-[^/]*\.txt", info.filename)]
                if not candidates:
                    raise UsageError("%s: a zip without main_entry.txt or bugreport-*.txt"
                                     % path)
                main = max(candidates, key=lambda info: info.file_size).filename
            return archive.read(main)
    except (zipfile.BadZipFile, zipfile.LargeZipFile, OSError, EOFError) as error:
        raise UsageError("%s: cannot read the zip: %s" % (path, error)) from None


def load_dumps(path):
    data = read_input(path)
    dumps = Parser(data).parse()
    if not dumps:
        raise UsageError("no dump in %s" % path)
    return data, dumps


def report_malformed(dumps):
    """Writes one line per malformed spot to standard error; returns the exit status."""
    status = EXIT_OK
    for number, dump in enumerate(dumps, 1):
        for section in dump.sections:
            for line in sorted(section.malformed):
                sys.stderr.write("%s: line %d: malformed (dump %d, %s)\n"
                                 % (PROG, line, number, section.display_name()))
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
    data, dumps = load_dumps(args.input)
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
            body = data[section.body_start:section.body_end]
            try:
                write_new_file(path, body)
            except OSError as error:
                raise UsageError("cannot write %s: %s" % (path, error.strerror)) from None
            print("%s: %s, %d bytes, %d records"
                  % (path, section.display_name(), len(body), len(section.records)))
    return report_malformed(dumps)


# ---- summary ----

def parse_duration(text):
    match = DURATION_RE.match(text)
    seconds = float(match.group(1)) * DURATION_UNITS[match.group(2)] if match else 0
    if seconds <= 0:
        raise argparse.ArgumentTypeError(
            "a duration is a number and a unit (ms, s, m, h, d), such as 90s, 10m or 2h; got %r"
            % text)
    return seconds


def section_stats(section):
    records = section.records
    threads = {}
    for record in records:
        entry = threads.setdefault(record.tid, [0, 0])
        entry[0] += 1
        entry[1] += record.end - record.start
    size = section.body_end - section.body_start
    first = min((r.stamp for r in records), default=None)
    last = max((r.stamp for r in records), default=None)
    span = round((last - first).total_seconds(), 3) if records else None
    rate = span is not None and span > 0
    return {
        "name": section.display_name(),
        "records": len(records),
        "bytes": size,
        "first": format_stamp(first) if first else None,
        "last": format_stamp(last) if last else None,
        "span_s": span,
        "records_per_s": round(len(records) / span, 3) if rate else None,
        "bytes_per_s": round(size / span, 3) if rate else None,
        "threads": [{"tid": tid, "records": count, "bytes": held}
                    for tid, (count, held) in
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
    for number, dump in enumerate(stats, 1):
        for section in dump["sections"]:
            print("dump %d, %s: %d records, %d bytes"
                  % (number, section["name"], section["records"], section["bytes"]))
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
    for number, dump in enumerate(stats, 1):
        for section in dump["sections"]:
            kib = section.get("bufsize_kib")
            if kib is None:
                print("  dump %d, %s: no rate to go by" % (number, section["name"]))
            elif kib > MAX_SIZE_KIB:
                held = MAX_SIZE_KIB * 1024 / section["bytes_per_s"]
                print("  dump %d, %s: %d KiB, more than the largest value (%d KiB holds %.1f s)"
                      % (number, section["name"], kib, MAX_SIZE_KIB, held))
            else:
                print("  dump %d, %s: %d KiB" % (number, section["name"], kib))
    if recommended is None:
        print("no section has a rate: no bufsize to recommend")
    else:
        print("set %s=%d" % (SIZE_PROPERTY, recommended))


def command_summary(args):
    if args.plot:
        if args.plot.rsplit(".", 1)[-1].lower() not in ("png", "svg"):
            raise UsageError("--plot writes a .png or .svg file, not %s" % args.plot)
        plotting = import_pyplot()
    _, dumps = load_dumps(args.input)
    stats = [{"sections": [section_stats(section) for section in dump.sections]}
             for dump in dumps]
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
    stamps = [record.stamp for dump in dumps for section in dump.sections
              for record in section.records]
    figure, axes = pyplot.subplots(figsize=(10, 4))
    if stamps:
        origin = min(stamps).replace(microsecond=0)
        span = (max(stamps) - origin).total_seconds()
        width = max(1, math.ceil(span / PLOT_BINS))
    for number, dump in enumerate(dumps, 1):
        for section in dump.sections:
            if not section.records:
                continue
            bins = {}
            for record in section.records:
                index = int((record.stamp - origin).total_seconds() // width)
                bins[index] = bins.get(index, 0) + 1
            indexes = range(min(bins), max(bins) + 1)
            label = section.display_name()
            if len(dumps) > 1:
                label = "dump %d %s" % (number, label)
            axes.plot([origin + datetime.timedelta(seconds=i * width) for i in indexes],
                      [bins.get(i, 0) / width for i in indexes], marker=".",
                      drawstyle="steps-post", label=label)
    axes.set_ylim(bottom=0)
    axes.set_xlabel("local time")
    axes.set_ylabel("records per second")
    if stamps:
        axes.legend()
    figure.autofmt_xdate()
    try:
        figure.savefig(path)
    except OSError as error:
        raise UsageError("cannot write %s: %s" % (path, error.strerror)) from None
    print("plot: %s" % path)


# ---- merge ----

def radio_log(data, year_near):
    """The (stamp, offset, line) of each threadtime line in the bugreport's radio log sections.
    Each line's year is the one that puts it nearest to year_near."""
    headers = list(SECTION_HEADER_RE.finditer(data))
    lines = []
    for header, following in zip(headers, headers[1:] + [None]):
        if not RADIO_LOG_HEADER_RE.match(header.group()):
            continue
        end = len(data) if following is None else following.start()
        for match in THREADTIME_RE.finditer(data, header.end(), end):
            stamp = _logcat_stamp(match, year_near)
            if stamp is not None:
                lines.append((stamp, match.start(), match.group()))
    return lines


def _logcat_stamp(match, near):
    month, day, hour, minute, second, millis = (int(group) for group in match.groups())
    best = None
    for year in (near.year - 1, near.year, near.year + 1):
        try:
            stamp = datetime.datetime(year, month, day, hour, minute, second, millis * 1000)
        except ValueError:
            continue
        if best is None or abs(stamp - near) < abs(best - near):
            best = stamp
    return best


def buffer_letter(section):
    name = section.display_name()
    return name[:1].upper() or "?"


def command_merge(args):
    data, dumps = load_dumps(args.input)
    number = len(dumps) if args.dump is None else args.dump
    if not 1 <= number <= len(dumps):
        raise UsageError("no dump %d: %s holds %d" % (number, args.input, len(dumps)))
    dump = dumps[number - 1]
    # (stamp, offset in the input, prefix, text): equal stamps keep the order they stood in.
    entries = [(record.stamp, record.start, buffer_letter(section),
                data[record.start:record.end])
               for section in dump.sections for record in section.records]
    if args.logcat:
        stamps = [entry[0] for entry in entries]
        near = max(stamps) if stamps else datetime.datetime.now()
        logcat = radio_log(data, near)
        if not logcat:
            raise UsageError("no radio log in %s (no section '------ RADIO LOG "
                             "(logcat -b radio ...) ------')" % args.input)
        entries.extend((stamp, offset, "L", line) for stamp, offset, line in logcat)
    entries.sort(key=lambda entry: (entry[0], entry[1]))
    out = sys.stdout.buffer
    for _, _, prefix, text in entries:
        lines = text.split(b"\n")
        if lines[-1] == b"":
            lines.pop()
        for line in lines:  # continuation lines carry their record's prefix too
            out.write(prefix.encode() + b" " + line + b"\n")
    out.flush()
    return report_malformed(dumps)


# ---- command line ----

class Arguments(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("%s: %s (try --help)\n" % (PROG, message))
        sys.exit(EXIT_USAGE)


def build_parser():
    parser = Arguments(prog=PROG, description=__doc__.split("\n\n")[0],
                       epilog=__doc__.split("\n\n", 1)[1],
                       formatter_class=argparse.RawDescriptionHelpFormatter)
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
    merge.add_argument("--dump", type=int, metavar="N", help="the dump to merge, from 1 "
                       "(default: the last)")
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
