#!/usr/bin/env python3
"""Checks element-entry's system calls under strace: one write(2) per prompt line,
and a pause that starts no process.

usage: syscalls.py COMMAND...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMPTS = [f"Inserisci elemento nel campo {n}\n".encode() for n in range(1, 8)]
PAUSE = [b"Premere un tasto per continuare . . . ", b"\n"]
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


def main(command):
    if shutil.which("strace") is None:
        print("syscalls.py: strace is missing; install it (Debian: apt-get install strace)")
        return 1
    failed = 0
    for name, data in CASES:
        writes, others, spawning = traced(command, data)
        problems = []
        if writes != PROMPTS + PAUSE or others:
            problems.append(f"writes to standard output\n  expected: {PROMPTS + PAUSE!r}\n"
                            f"  actual:   {writes!r} {others!r}")
        # The one execve is strace starting the program.
        if spawning != ["execve"]:
            problems.append(f"process calls\n  expected: ['execve']\n  actual:   {spawning!r}")
        failed += bool(problems)
        print(("FAIL" if problems else "ok  ") + f" syscalls: {name}" +
              "".join("\n  " + problem for problem in problems), flush=True)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
