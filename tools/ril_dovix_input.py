# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""What both readers (the report tool and the core reader) check of an input they do not trust.

Every bound here follows from the library's own limits: no buffer holds more than 64 MiB, so no
stored line, no section and no walk of a buffer's list can be larger.
"""

import os
import stat
import tempfile

# The largest limit the size property can give a buffer (65536 KiB), and so the longest line a
# buffer can hold and the most elements its list can have (every line is at least one byte).
MAX_BUFFER_BYTES = 64 << 20
MAX_LINE_BYTES = MAX_BUFFER_BYTES
MAX_LINES = MAX_BUFFER_BYTES
BUFFER_COUNT = 2


class InputError(Exception):
    """The input cannot be read at all; the message is a sentence for the user."""


def open_source(path, stdin):
    """Opens path once for reading and returns (stream, regular): standard input for '-', a
    regular file, or anything else (a pipe, a FIFO, a character device) read once as a stream.
    A folder is refused here; callers that read folders look before they call."""
    if path == "-":
        return stdin, _is_regular(stdin.fileno())
    try:
        # O_NONBLOCK so that opening a FIFO without a writer does not wait; cleared at once.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        raise InputError("cannot read %s: %s" % (path, error.strerror or error)) from None
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise InputError("cannot read %s: it is a folder" % path)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb"), stat.S_ISREG(mode)
    except BaseException:
        os.close(fd)
        raise


def _is_regular(fd):
    try:
        return stat.S_ISREG(os.fstat(fd).st_mode)
    except OSError:
        return False


def write_whole(path, write):
    """Calls write(stream) on a temporary file beside path and renames it into place only if
    write returns without raising, so that path holds the whole output or is left as it was."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), dir=folder)
    try:
        # mkstemp makes the file private; the output gets what a plain open() would give it.
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as stream:
            result = write(stream)
        os.replace(temporary, path)
        return result
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def open_regular(path, stdin, why):
    """Opens path once for reading, like open_source, and returns the stream if it is a regular
    file; anything else (a pipe, a FIFO, a device) is refused with a sentence that ends with why,
    the reason the caller needs a regular file."""
    stream, regular = open_source(path, stdin)
    if regular:
        return stream
    try:
        kind = _kind(os.fstat(stream.fileno()).st_mode)
    except OSError:
        kind = "not a regular file"
    finally:
        if stream is not stdin:
            stream.close()
    raise InputError("cannot read %s: it is %s, and %s" % (path, kind, why))


def _kind(mode):
    if stat.S_ISFIFO(mode):
        return "a pipe or a FIFO"
    if stat.S_ISCHR(mode):
        return "a character device"
    if stat.S_ISBLK(mode):
        return "a block device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a regular file"


def write_output(path, write):
    """write_whole for a named output: a regular file (or a name not yet taken) gets the whole
    output or is left as it was; a link is written through, to the file it names; a device or
    a FIFO (/dev/null, /dev/stdout) is written to as it is, since it cannot be replaced."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    except OSError as error:
        raise OSError(error.errno, error.strerror, path) from None
    if mode is not None and not stat.S_ISREG(mode):
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(21, "it is a folder", path)
        with open(path, "wb") as stream:
            return write(stream)
    return write_whole(os.path.realpath(path), write)
