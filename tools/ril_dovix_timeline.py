# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Time in the report tool: stamps as milliseconds from day 1 of year 1 (local time, as the
lines show it), the steps of a wall clock that was set while the records were written, and the
stamps of the radio log's lines in each layout that logcat writes.

The order of the records in a section is the truth: a stamp that goes back by more than the
jitter of threads that stamp before they take the buffer's lock is a step of the clock, and
one that goes forward by more than an hour is a step too (or a silence): spans and rates are
taken over the stretches between steps.
"""

import datetime
import re

MS_PER_DAY = 86400000
# Threads stamp their lines before they append them: lines of a second apart may stand in the
# other order without the clock having been set.
JITTER_MS = 1000
FORWARD_STEP_MS = 3600 * 1000
# No clock is set more often than this in one buffer: past it, stamps that jump about are not
# told apart as steps any more, so that what is kept of them stays small.
MAX_STEPS = 1000

# The radio log's lines: a date and time, to the ms, us or ns, with its year first (-v year)
# and its zone after (-v zone); or seconds (-v epoch, -v monotonic); then a uid column, a name
# or a number, before the pid (-v uid; blank for an entry without a uid).
LOGCAT_RE = re.compile(
    rb"(?:(?:(\d{4})-)?(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)| *(\d{1,12}))\.(\d{3})(?:\d{3}){0,2}"
    rb"(?: [+-]\d{4})? +(?:\S+ +)?-?\d+ +-?\d+ [VDIWEFSA] ")
EPOCH = datetime.datetime(1970, 1, 1)


def to_datetime(stamp):
    day, millis = divmod(stamp, MS_PER_DAY)
    return datetime.datetime.fromordinal(day) + datetime.timedelta(milliseconds=millis)


def to_stamp(moment):
    return (moment.toordinal() * MS_PER_DAY + moment.hour * 3600000 + moment.minute * 60000 +
            moment.second * 1000 + moment.microsecond // 1000)


def format_stamp(stamp):
    moment = to_datetime(stamp)
    return moment.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (moment.microsecond // 1000)


class Steps:
    """The stretches of a sequence of stamps in their order: [(first index, lowest stamp,
    highest stamp)], and each step between two stretches as (index, size in ms)."""

    def __init__(self, stamps):
        self.stretches = []
        self.steps = []
        self.more = False  # whether stamps jumped about more than MAX_STEPS times
        iterator = iter(stamps)
        low = high = next(iterator, None)
        if low is None:
            return
        start = 0
        for index, stamp in enumerate(iterator, 1):
            if stamp >= high:
                if stamp <= high + FORWARD_STEP_MS:
                    high = stamp
                    continue
            elif stamp >= high - JITTER_MS:
                if stamp < low:
                    low = stamp
                continue
            if len(self.steps) == MAX_STEPS:
                self.more = True
                low, high = min(low, stamp), max(high, stamp)
                continue
            self.stretches.append((start, low, high))
            self.steps.append((index, stamp - high))
            start, low, high = index, stamp, stamp
        self.stretches.append((start, low, high))

    def span_ms(self):
        """The time the records cover: the stretches' spans added up."""
        return sum(high - low for _, low, high in self.stretches)

    def corrections(self):
        """For each stretch, what to add to its stamps to put them on the clock of the last
        stretch: only a step back moves what came before it, so that the stamps, corrected, go
        on in their order."""
        shift = 0
        shifts = []
        for index in range(len(self.stretches) - 1, -1, -1):
            shifts.append(shift)
            if index > 0:
                size = self.steps[index - 1][1]
                if size < 0:
                    shift += size
        shifts.reverse()
        return [(start, shift) for (start, _, _), shift in zip(self.stretches, shifts)]


def corrected(stamps):
    """The stamps that stamps() gives, in their order, each with its stretch's correction: a
    key that goes on in the records' order, for merging one section with others. stamps() is
    called twice, for the steps and for the keys, so that no list of them is kept."""
    bounds = Steps(stamps()).corrections()
    current = 0
    shift = 0
    for index, stamp in enumerate(stamps()):
        while current < len(bounds) and bounds[current][0] <= index:
            shift = bounds[current][1]
            current += 1
        yield stamp + shift


def corrected_pairs(stamps, pairs):
    """Like corrected, for pairs() that gives (stamp, item) of the stamps that stamps() gives:
    (key, item) in their order."""
    bounds = Steps(stamps()).corrections()
    current = 0
    shift = 0
    for index, (stamp, item) in enumerate(pairs()):
        while current < len(bounds) and bounds[current][0] <= index:
            shift = bounds[current][1]
            current += 1
        yield stamp + shift, item


class LogcatClock:
    """The stamps of radio log lines for a dump stamped near a moment: the year of a date
    without one is chosen once for each month and day."""

    def __init__(self, near):
        self.near = near
        self.days = {}  # (year or None, month, day) -> (day number, year), or None

    def stamp(self, fields):
        """(stamp, year) of a line's fields, (None, None) for digits that are not a time."""
        if len(fields) == 2:
            return logcat_stamp(fields, self.near)
        year, month, day, hour, minute, second, millis = fields
        if hour > 23 or minute > 59 or second > 59:
            return None, None
        key = (year, month, day)
        found = self.days.get(key, False)
        if found is False:
            stamp, chosen = logcat_stamp((year, month, day, 12, 0, 0, 0), self.near)
            found = None if stamp is None else (stamp // MS_PER_DAY, chosen)
            self.days[key] = found
        if found is None:
            return None, None
        return (found[0] * MS_PER_DAY + ((hour * 60 + minute) * 60 + second) * 1000 + millis,
                found[1])


def logcat_fields(text):
    """The stamp fields of a radio log line, or None for a line that is not one:
    (year or None, month, day, hour, minute, second, millis) or (seconds, millis)."""
    match = LOGCAT_RE.match(text)
    if match is None:
        return None
    groups = match.groups()
    if groups[6] is not None:
        return int(groups[6]), int(groups[7])
    return tuple(None if group is None else int(group) for group in groups[:6]) + (
        int(groups[7]),)


def logcat_stamp(fields, near):
    """The stamp of a radio log line's fields and the year it was given; without a year (-v
    year), the year that puts it nearest to the stamp near. Seconds (-v epoch) are read as UTC.
    None for digits that are not a time."""
    if len(fields) == 2:
        seconds, millis = fields
        try:
            moment = EPOCH + datetime.timedelta(seconds=seconds, milliseconds=millis)
        except OverflowError:
            return None, None
        return to_stamp(moment), None
    year, month, day, hour, minute, second, millis = fields
    if hour > 23 or minute > 59 or second > 59:
        return None, None
    moment = datetime.time(hour, minute, second, millis * 1000)
    best = best_year = None
    for candidate in (year,) if year is not None else (near.year - 1, near.year, near.year + 1):
        try:
            stamp = to_stamp(datetime.datetime.combine(datetime.date(candidate, month, day),
                                                       moment))
        except (ValueError, OverflowError):
            continue
        if best is None or abs(stamp - to_stamp(near)) < abs(best - to_stamp(near)):
            best, best_year = stamp, candidate
    return best, best_year
