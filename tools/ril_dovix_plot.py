# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""summary --plot: records per second over time, drawn with matplotlib."""

import math

from ril_dovix_input import InputError
from ril_dovix_timeline import to_datetime

PLOT_BINS = 2000


def import_pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        raise InputError("--plot needs matplotlib: apt-get install python3-matplotlib "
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
        raise InputError("cannot write %s: %s" % (path, error.strerror)) from None
    print("plot: %s" % path)
