#!/usr/bin/env python3
# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Reads what libril_dovix recorded: its dumps, alone or inside a bugreport.

INPUT is a dump file, a bugreport text file, a bugreport zip or the folder it was unzipped into,
a core of a process that used the library (read as its dump, see `core`), a pipe, or '-' for
standard input. Of a zip it reads the main text (the entry that main_entry.txt names, or its
largest bugreport-*.txt), then the HIDL dumps lshal-debug/*.txt and dumpstate_board.txt. Each
dump shows its source: the service whose "DUMP OF SERVICE" output holds it, else the zip entry
it was read from.

  extract INPUT --out DIR [--force]
                               each section's body, byte for byte, to DIR/<dump>-<name>.txt;
                               DIR holds nothing else (--force: other files stay)
  summary INPUT [--horizon D] [--json] [--plot FILE]
                               records, bytes, time span, rates and threads of each section;
                               with --horizon (90s, 10m, 2h), the bufsize that holds that much
  merge INPUT [--logcat] [--dump N|SOURCE]
                               one dump's records in one timeline (G, P), with --logcat the
                               bugreport's radio log (L) merged in; by default the last
                               dump of a radio HAL
  core CORE [--lib PATH] [--out FILE]
                               what dump() would have written when the core was taken; exit
                               status 1 when the record was torn, 2 when the core holds none

Exit status: 0 done; 1 the input holds a malformed dump or a torn core (what could be read is
still reported); 2 bad usage, nothing to read, or the output could not be written.
"""

import argparse
import datetime
import heapq
import json
import os
import re
import sys

# The modules beside this file, also when this file runs through runpy.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ril_dovix_core  # noqa: E402
import ril_dovix_input  # noqa: E402
import ril_dovix_plot  # noqa: E402
import ril_dovix_stats  # noqa: E402
import ril_dovix_timeline  # noqa: E402
from ril_dovix_bugreport import Parser  # noqa: E402
from ril_dovix_input import InputError  # noqa: E402
from ril_dovix_report_input import Input, open_input  # noqa: E402

PROG = "ril_dovix_report"
VERSION = "1.0.0"  # the project's version (CMakeLists.txt)
EXIT_OK = 0
EXIT_MALFORMED = 1
EXIT_USAGE = 2

UsageError = InputError  # bad usage or nothing to read: ends the run with exit status 2

DURATION_ARG_RE = re.compile(r"(\d+(?:\.\d+)?)(ms|s|m|h|d)\Z")
DURATION_UNITS = {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400}
# A dump's source that names a radio HAL: an AIDL service or a HIDL interface of the radio.
RADIO_HAL_RE = re.compile(r"radio", re.IGNORECASE)
# The names of the files that extract writes into DIR (see file_stem).
EXTRACTED_RE = re.compile(r"\d+-[a-z0-9-]*\.txt\Z")


def warn(message):
    sys.stderr.write("%s: %s\n" % (PROG, message))


def load_dumps(path, keep_bodies=True, radio_log=False):
    """The parser that read every dump of the input, and the input's Input."""
    source = Input(path, warn)
    parser = Parser(keep_bodies, radio_log)
    for entry in open_input(source, sys.stdin and sys.stdin.buffer):
        parser.read(entry)
    if not parser.dumps:
        raise UsageError("no dump in %s" % path)
    return parser, source


def report_malformed(parser, source):
    """Writes one line per malformed spot to standard error; returns the exit status."""
    status = EXIT_MALFORMED if source.torn else EXIT_OK
    for entry, line, length in parser.overlong:
        warn("%sline %d: %d bytes, longer than any line a dump holds (%d): passed over"
             % ("" if entry is None else entry + ": ", line, length,
                ril_dovix_input.MAX_LINE_BYTES + 1))
    for number, dump in enumerate(parser.dumps, 1):
        where = "" if dump.entry is None else dump.entry + ": "
        for section in dump.sections:
            for line in sorted(section.malformed):
                warn("%sline %d: malformed in %s, %s"
                     % (where, line, dump.label(number), section.display_name()))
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


def clear_earlier_run(folder, force):
    """Removes what an earlier run wrote into folder (files named as extract names them);
    refuses a folder that holds anything else, unless force."""
    try:
        present = sorted(os.listdir(folder))
    except OSError as error:
        raise UsageError("cannot read %s: %s" % (folder, error.strerror)) from None
    earlier = [name for name in present if EXTRACTED_RE.match(name) and
               os.path.isfile(os.path.join(folder, name)) and
               not os.path.islink(os.path.join(folder, name))]
    others = [name for name in present if name not in earlier]
    if others and not force:
        raise UsageError("%s holds files that extract did not write (%s%s): give an empty or "
                         "new folder, or --force" % (folder, ", ".join(others[:3]),
                                                     ", ..." if len(others) > 3 else ""))
    for name in earlier:
        try:
            os.unlink(os.path.join(folder, name))
        except OSError as error:
            raise UsageError("cannot remove %s: %s" % (os.path.join(folder, name),
                                                       error.strerror)) from None


def command_extract(args):
    parser, source = load_dumps(args.input)
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        raise UsageError("cannot create %s: %s" % (args.out, error.strerror)) from None
    clear_earlier_run(args.out, args.force)
    taken = set()
    for number, dump in enumerate(parser.dumps, 1):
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
    return report_malformed(parser, source)


# ---- summary ----

def parse_duration(text):
    match = DURATION_ARG_RE.match(text)
    seconds = float(match.group(1)) * DURATION_UNITS[match.group(2)] if match else 0
    if seconds <= 0 or seconds == float("inf"):
        raise argparse.ArgumentTypeError(
            "a duration is a number and a unit (ms, s, m, h, d), such as 90s, 10m or 2h; got %r"
            % text)
    return seconds


def command_summary(args):
    if args.plot:
        if args.plot.rsplit(".", 1)[-1].lower() not in ("png", "svg"):
            raise UsageError("--plot writes a .png or .svg file, not %s" % args.plot)
        plotting = ril_dovix_plot.import_pyplot()
    parser, source = load_dumps(args.input, keep_bodies=False)
    dumps = parser.dumps
    stats = [{"source": dump.source, "label": dump.label(number),
              "sections": [ril_dovix_stats.section_stats(section) for section in dump.sections]}
             for number, dump in enumerate(dumps, 1)]
    recommended = None
    if args.horizon is not None:
        needs = []
        for dump in stats:
            for section in dump["sections"]:
                rate = section["bytes_per_s"]
                section["bufsize_kib"] = None if rate is None else ril_dovix_stats.needed_kib(rate, args.horizon)
                if rate is not None:
                    needs.append(section["bufsize_kib"])
        if needs:
            recommended = min(max(needs), ril_dovix_stats.MAX_SIZE_KIB)
    if args.json:
        for dump in stats:
            del dump["label"]
        json.dump({"dumps": stats, "recommended_bufsize_kib": recommended}, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        ril_dovix_stats.print_summary_text(stats, args.horizon, recommended)
    if args.plot:
        ril_dovix_plot.plot_rates(plotting, dumps, args.plot)
    return report_malformed(parser, source)


# ---- merge ----

def buffer_letter(section):
    return section.display_name()[:1].upper() or "?"


def section_entries(section):
    """The section's records in their order, each keyed by its stamp put on the clock of the
    section's last stretch."""
    prefix = buffer_letter(section).encode() + b" "
    body, starts = section.body, section.starts
    keys = ril_dovix_timeline.corrected(lambda: iter(section.stamps))
    for index, key in enumerate(keys):
        yield (key, section.base + starts[index], prefix,
               body[starts[index]:section.record_end(index)])


def logcat_entries(radio_log, near, path, source):
    """The radio log's lines in their order, each keyed like a section's records, with the year
    nearest the dump put before a stamp that has none. Read twice from its temporary file:
    first for the clock's steps, then for the lines."""
    if radio_log.count == 0:
        raise UsageError("no radio log in %s (no section '------ RADIO LOG "
                         "(logcat -b radio ...) ------')" % path)
    if radio_log.monotonic:
        raise UsageError("the radio log in %s is stamped with the time since boot (-v "
                         "monotonic): it has no wall time to merge by" % path)

    clock = ril_dovix_timeline.LogcatClock(near)

    def stamps():
        for _, fields in radio_log.fields():
            stamp, _ = clock.stamp(fields)
            if stamp is not None:
                yield stamp

    def lines():
        for (offset, fields), text in zip(radio_log.fields(), radio_log.lines()):
            stamp, year = clock.stamp(fields)
            if stamp is not None:
                if len(fields) == 2:
                    source.warn_once("epoch", "the radio log in %s is stamped in seconds since "
                                     "the epoch (-v epoch): read as UTC" % path)
                elif fields[0] is None:
                    text = b"%04d-" % year + text
                yield stamp, (offset, text)

    for key, (offset, text) in ril_dovix_timeline.corrected_pairs(stamps, lines):
        yield key, offset, b"L ", text


def default_dump(dumps):
    """The last dump whose source names a radio HAL, else the last dump."""
    radio = [dump for dump in dumps if dump.source is not None and
             RADIO_HAL_RE.search(dump.source)]
    return (radio or dumps)[-1]


def choose_dump(dumps, choice, path):
    if choice is None:
        return default_dump(dumps)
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
    parser, source = load_dumps(args.input, radio_log=args.logcat)
    dump = choose_dump(parser.dumps, args.dump, args.input)
    # (key, offset in the input, prefix, text): equal keys keep the order they stood in.
    streams = [section_entries(section) for section in dump.sections]
    if args.logcat:
        stamps = [max(section.stamps) for section in dump.sections if section.stamps]
        near = (ril_dovix_timeline.to_datetime(max(stamps)) if stamps else
                datetime.datetime.now())
        streams.append(logcat_entries(parser.radio_log, near, args.input, source))
    out = sys.stdout.buffer
    for _, _, prefix, text in heapq.merge(*streams, key=lambda entry: entry[:2]):
        lines = text.split(b"\n")
        if lines[-1] == b"":
            lines.pop()
        for line in lines:  # continuation lines carry their record's prefix too
            out.write(prefix + line + b"\n")
    out.flush()
    return report_malformed(parser, source)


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
    extract.add_argument("--force", action="store_true",
                         help="write into DIR although it holds files of its own")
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
                       "1, or its source, the last dump of it (default: the last dump whose "
                       "source names a radio HAL, else the last dump)")
    merge.set_defaults(run=command_merge)

    ril_dovix_core.add_command(commands)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        status = args.run(args)
        if sys.stdout is not None:
            sys.stdout.flush()
        return status
    except UsageError as error:
        warn(str(error))
        return EXIT_USAGE
    except BrokenPipeError:
        # The reader went away (| head): nothing more to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_OK
    except OSError as error:
        # Standard output or a temporary file could not be written: a full disk, a closed
        # stream.
        quiet_stdout()
        warn("cannot write the output: %s" % (error.strerror or error))
        return EXIT_USAGE
    except MemoryError:
        quiet_stdout()
        warn("out of memory: the input needs more than this machine gives")
        return EXIT_USAGE


def quiet_stdout():
    """Points standard output at /dev/null, so that the flush at exit cannot fail again."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, AttributeError, ValueError):
        pass


if __name__ == "__main__":
    sys.exit(main())
