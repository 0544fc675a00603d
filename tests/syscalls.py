#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Checks element-entry's system calls under strace: one write(2) per prompt line,
and a pause that starts no process.

usage: syscalls.py COMMAND...

Under qemu-user, strace would see the emulator's calls, so the test reads the
emulator's own -strace, which shows each write's length but not its bytes.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import FIELDS, POSIX_PAUSE, check, emulator, missing_tools, prompts, run_cases

# Each prompt line in a write of its own, then the pause's message and its line end.
EXPECTED_WRITES = [prompts(n, n).encode() for n in range(1, FIELDS + 1)] + [POSIX_PAUSE.encode(), b"\n"]
SPAWNING = ("fork", "vfork", "clone", "clone3", "execve", "execveat")

# name, and what arrives on standard input.
CASES = [
    ("seven values", b"1\n2\n3\n4\n5\n6\n7\n"),
    ("no input", b""),
    ("letters for field 1", b"abc\n"),
]


def traced(command, data):
    """The program's writes to standard output, and the names of its process calls."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "trace")
        subprocess.run(["strace", "-f", "-qq", "-xx", "-s", "4096", "-o", log,
                        "-e", "trace=write,writev,pwrite64," + ",".join(SPAWNING)] + command,
                       input=data, stdout=subprocess.DEVNULL, check=True, timeout=60)
        with open(log) as lines:
            trace = lines.read()
    writes = [bytes.fromhex(text.replace("\\x", ""))
              for text in re.findall(r'^\d+\s+write\(1, "((?:\\x[0-9a-f]{2})*)"', trace, re.M)]
    others = re.findall(r"^\d+\s+(writev|pwrite64)\((?:1|2),", trace, re.M)
    calls = re.findall(r"^\d+\s+(\w+)\(", trace, re.M)
    return writes, others, [call for call in calls if call in SPAWNING]


def traced_by_qemu(command, data):
    """The lengths of the emulated program's writes to standard output, and the names of
    its process calls, as qemu's -strace shows them."""
    done = subprocess.run(command[:1] + ["-strace"] + command[1:], input=data, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True, timeout=60)
    trace = done.stderr.decode(errors="replace")
    lengths = [int(n) for n in re.findall(r"^\d+ write\(1,0x[0-9a-f]+,(\d+)\)", trace, re.M)]
    others = re.findall(r"^\d+ (writev|pwrite64)\((?:1|2),", trace, re.M)
    calls = re.findall(r"^\d+ (\w+)\(", trace, re.M)
    return lengths, others, [call for call in calls if call in SPAWNING]


def run_case(command, data):
    if emulator(command):
        lengths, others, spawning = traced_by_qemu(command, data)
        expected = [len(write) for write in EXPECTED_WRITES]
        check(lengths == expected and not others, "lengths of the writes to standard output",
              expected, lengths + others)
        check(spawning == [], "process calls", [], spawning)
        return
    writes, others, spawning = traced(command, data)
    check(writes == EXPECTED_WRITES and not others, "writes to standard output",
          EXPECTED_WRITES, writes + others)
    # The one execve is strace starting the program.
    check(spawning == ["execve"], "process calls", ["execve"], spawning)


def main(command):
    if not emulator(command) and shutil.which("strace") is None:
        return missing_tools("The system-call tests", "the Debian package strace", "ELEMENT_ENTRY_REQUIRE_TOOLS")
    return run_cases("syscalls", ((name, lambda data=data: run_case(command, data)) for name, data in CASES))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
