# Copyright (C) 2026 The libril_dovix Authors
# SPDX-License-Identifier: Apache-2.0
"""The command `ril_dovix_dump [FILE]` for gdb and lldb: what HalDebug::dump() would write now,
read out of the process's memory (or the core's) with the walker of ril_dovix_core.py.

It only reads memory and runs no code in the process, so it works on a process wedged with a
buffer's mutex held. Without FILE the text goes to the debugger's console.

  gdb:  source tools/ril_dovix_debugger.py
  lldb: command script import tools/ril_dovix_debugger.py
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ril_dovix_core  # noqa: E402
from ril_dovix_input import MAX_BUFFER_BYTES, write_output  # noqa: E402

NAME = "ril_dovix_dump"


class CachedMemory:
    """A debugger's memory, read in blocks so that a walk costs few round trips.

    read_exact(address, size) returns bytes or raises MemoryFault. No read asks the debugger for
    more than the largest buffer the library can have: a damaged length is a fault here, not an
    allocation of its size in the debugger."""

    BLOCK = 1 << 16
    BLOCKS = 64

    def __init__(self, read_exact):
        self.read_exact = read_exact
        self.blocks = {}

    def read(self, address, size):
        if size > MAX_BUFFER_BYTES or address < 0 or address + size > 1 << 64:
            raise ril_dovix_core.MemoryFault(address, size, "more than a buffer can hold, "
                                             "or outside the address space")
        start = address & ~(self.BLOCK - 1)
        if address + size > start + self.BLOCK:
            return self.read_exact(address, size)
        block = self.blocks.get(start)
        if block is None:
            try:
                block = self.read_exact(start, self.BLOCK)
            except ril_dovix_core.MemoryFault:
                return self.read_exact(address, size)
            if len(self.blocks) >= self.BLOCKS:
                self.blocks.pop(next(iter(self.blocks)))
            self.blocks[start] = block
        return block[address - start:address - start + size]


def run(memory, starts, path, write, report):
    """Walks the record; the text goes to path or, piece by piece, to write; each note and
    problem to report. Returns the exit status that `core` would give."""
    walk = ril_dovix_core.open_walk(CachedMemory(memory), starts)
    if path:
        write_output(path, lambda out: ril_dovix_core.write_text(walk, out))
    else:
        for piece in walk:
            write(piece.decode("utf-8", "replace"))
    return ril_dovix_core.finish(walk, NAME, report)


def _fault(address, size):
    return ril_dovix_core.MemoryFault(address, size, "not readable in the process")


# ---- gdb ----

try:
    import gdb
except ImportError:
    gdb = None

if gdb is not None:
    def _gdb_starts():
        """Each mapping that begins a file, from `info proc mappings` (a live process or a
        core)."""
        starts = []
        for line in gdb.execute("info proc mappings", to_string=True).splitlines():
            fields = line.split()
            if len(fields) >= 4 and fields[0].startswith("0x"):
                try:
                    if int(fields[3], 16) == 0:
                        starts.append(int(fields[0], 16))
                except ValueError:
                    continue
        return starts

    class DumpCommand(gdb.Command):
        """ril_dovix_dump [FILE]: libril_dovix's dump text, read from memory."""

        def __init__(self):
            super().__init__(NAME, gdb.COMMAND_DATA)

        def invoke(self, argument, from_tty):
            inferior = gdb.selected_inferior()

            def read(address, size):
                try:
                    return bytes(inferior.read_memory(address, size))
                except (gdb.MemoryError, gdb.error, OverflowError):
                    raise _fault(address, size) from None

            try:
                run(read, _gdb_starts(), argument.strip(), gdb.write,
                    lambda text: gdb.write(text, gdb.STDERR))
            except ril_dovix_core.NoRecord as error:
                raise gdb.GdbError("%s: %s" % (NAME, error)) from None
            except OSError as error:
                raise gdb.GdbError("%s: cannot write %s: %s" % (
                    NAME, argument.strip(), error.strerror or error)) from None

    DumpCommand()


# ---- lldb ----

def lldb_dump(debugger, command, result, internal_dict):
    import lldb
    target = debugger.GetSelectedTarget()
    process = target.GetProcess()

    def read(address, size):
        error = lldb.SBError()
        data = process.ReadMemory(address, size, error)
        if error.Fail() or data is None or len(data) != size:
            raise _fault(address, size)
        return data

    starts = []
    for module in target.module_iter():
        address = module.GetObjectFileHeaderAddress().GetLoadAddress(target)
        if address != lldb.LLDB_INVALID_ADDRESS:
            starts.append(address)
    regions = process.GetMemoryRegions()
    region = lldb.SBMemoryRegionInfo()
    for index in range(regions.GetSize()):
        if regions.GetMemoryRegionAtIndex(index, region) and region.IsReadable():
            starts.append(region.GetRegionBase())
    try:
        run(read, starts, command.strip(), result.write, result.write)
    except ril_dovix_core.NoRecord as error:
        result.SetError("%s: %s" % (NAME, error))
    except OSError as error:
        result.SetError("%s: cannot write %s: %s" % (NAME, command.strip(),
                                                     error.strerror or error))


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand("command script add -f %s.lldb_dump %s" % (__name__, NAME))
