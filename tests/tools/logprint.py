# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""Log lines as the platform's own formatter writes them: android_log_formatLogLine of Debian's
liblog (package android-liblog), the code that logcat prints its -v layouts with."""

import ctypes
import glob

class _Entry(ctypes.Structure):
    """AndroidLogEntry of <log/logprint.h>."""
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long),
                ("priority", ctypes.c_int), ("uid", ctypes.c_int32), ("pid", ctypes.c_int32),
                ("tid", ctypes.c_int32), ("tag", ctypes.c_char_p), ("tagLen", ctypes.c_size_t),
                ("messageLen", ctypes.c_size_t), ("message", ctypes.c_char_p)]


def load():
    """Debian's liblog, or None where it is not installed."""
    for path in sorted(glob.glob("/usr/lib/*/android/liblog.so.0")):
        library = ctypes.CDLL(path)
        library.android_log_format_new.restype = ctypes.c_void_p
        library.android_log_format_free.argtypes = [ctypes.c_void_p]
        library.android_log_formatFromString.argtypes = [ctypes.c_char_p]
        library.android_log_setPrintFormat.argtypes = [ctypes.c_void_p, ctypes.c_int]
        library.android_log_formatLogLine.restype = ctypes.c_void_p
        library.android_log_formatLogLine.argtypes = [
            ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Entry),
            ctypes.POINTER(ctypes.c_size_t)]
        return library
    return None


def format_line(library, formats, seconds, millis, uid, pid, tid, priority, tag, message):
    """One line of logcat -v FORMATS for an entry logged at seconds (since the epoch, shown in
    the process's time zone) and millis; priority is Android's number (3 debug, 6 error)."""
    log_format = library.android_log_format_new()
    try:
        for name in formats:
            library.android_log_setPrintFormat(
                log_format, library.android_log_formatFromString(name.encode()))
        entry = _Entry(seconds, millis * 1000000, priority, uid, pid, tid, tag, len(tag),
                       len(message), message)
        buffer = ctypes.create_string_buffer(1024)
        length = ctypes.c_size_t()
        text = library.android_log_formatLogLine(log_format, buffer, len(buffer),
                                                 ctypes.byref(entry), ctypes.byref(length))
        return ctypes.string_at(text, length.value)
    finally:
        library.android_log_format_free(log_format)
