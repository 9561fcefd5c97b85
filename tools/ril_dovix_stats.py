# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""summary's figures of each section: records, bytes, the time they span between the wall
clock's steps, rates, threads, and the bufsize that holds a given horizon."""

import math

from ril_dovix_timeline import Steps, format_stamp

SIZE_PROPERTY = "persist.vendor.radio.haldebug.bufsize"
MIN_SIZE_KIB = 1
MAX_SIZE_KIB = 65536
TOP_THREADS = 5


def section_stats(section):
    count = len(section.starts)
    threads = {}
    for index, tid in enumerate(section.tids):
        entry = threads.get(tid)
        if entry is None:
            entry = threads[tid] = [0, 0]
        entry[0] += 1
        entry[1] += section.record_end(index) - section.starts[index]
    steps = Steps(section.stamps)
    first = steps.stretches[0][1] if count else None
    last = steps.stretches[-1][2] if count else None
    span = steps.span_ms() / 1000 if count else None
    rate = span is not None and span > 0
    return {
        "name": section.display_name(),
        "records": count,
        "bytes": section.size,
        "first": format_stamp(first) if count else None,
        "last": format_stamp(last) if count else None,
        "span_s": span,
        # The wall clock's steps: before which record (from 1) and by how much.
        "clock_steps": [{"record": index + 1, "step_s": size / 1000}
                        for index, size in steps.steps],
        "clock_steps_more": steps.more,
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
                for step in section["clock_steps"]:
                    print("  the clock stepped %s by %.3f s before record %d: span and rates "
                          "leave the step out"
                          % ("back" if step["step_s"] < 0 else "forward (or the buffer was "
                             "silent)", abs(step["step_s"]), step["record"]))
                if section["clock_steps_more"]:
                    print("  the stamps jump about more than %d times after that: the last "
                          "stretch spans them all" % len(section["clock_steps"]))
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
