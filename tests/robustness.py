#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Hostile input and broken streams for element-entry.

usage: robustness.py GROUP PEAK_RSS COMMAND...

GROUP is large, streams or generated; PEAK_RSS is the helper that measures
peak memory, and COMMAND the program. Whatever it is given, the program must
print its seven prompts (where it can), end with status 0, and never crash,
hang or grow with its input.
"""

import os
import random
import subprocess
import sys
import tempfile
import threading
import time

from harness import ENV, POSIX_PAUSE, Failure, check, prompts, run_cases

EXPECTED = (prompts() + POSIX_PAUSE + "\n").encode()

TIMEOUT = 120       # seconds: a bound for "ends", never a measure
GROWTH_MIB = 2      # how far peak memory may rise above a run of seven values


def show(data, limit=120):
    return data if len(data) <= limit else data[:limit] + b"..." + data[-40:]


# --- Large input --------------------------------------------------------------

def run_fed(command, chunks, peak_rss):
    """Runs the program under peak_rss, feeding it chunks on a pipe.
    Returns (output, status, peak KiB)."""
    with tempfile.NamedTemporaryFile() as peak_file:
        child = subprocess.Popen([peak_rss, peak_file.name] + command, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)

        pipe = child.stdin

        def feed():
            try:
                for chunk in chunks:
                    pipe.write(chunk)
                pipe.close()
            except BrokenPipeError:
                pass    # the program was done with its input before all of it was sent

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        child.stdin = None      # the feeder owns it: communicate only reads
        try:
            out, err = child.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            raise Failure(f"still running after {TIMEOUT} s")
        feeder.join(TIMEOUT)
        check(err == b"", "standard error", b"", show(err))
        peak = int(peak_file.read() or 0)
    return out, child.returncode, peak


def repeated(unit, total, chunk=1 << 20):
    block = unit * (chunk // len(unit))
    for _ in range(total // len(block)):
        yield block


# name, and the input in chunks, sent on a pipe.
LARGE_CASES = [
    ("100 MB of white space, then letters", lambda: [*repeated(b" \t\n\r", 100 << 20), b"x"]),
    ("10 MB of digits in one number", lambda: [*repeated(b"1234567890", 10 << 20), b"\n"]),
    ("a line of letters a megabyte long", lambda: [*repeated(b"abcdefgh", 1 << 20), b"\n"]),
    ("a megabyte of values, one after another", lambda: [*repeated(b"12 -3 +45\n", 1 << 20)]),
]


def large_cases(command, peak_rss):
    baseline = {}

    def run(chunks):
        if not baseline:
            _, _, baseline["peak"] = run_fed(command, [b"1\n2\n3\n4\n5\n6\n7\n"], peak_rss)
        started = time.monotonic()
        out, status, peak = run_fed(command, chunks(), peak_rss)
        seconds = time.monotonic() - started
        check(out == EXPECTED, "standard output", EXPECTED, show(out))
        check(status == 0, "exit status", 0, status)
        check(0 < peak <= baseline["peak"] + GROWTH_MIB * 1024,
              "peak memory, KiB", f"<= {baseline['peak']} + {GROWTH_MIB * 1024}", peak)
        return f"{seconds:.1f} s, peak {peak} KiB against {baseline['peak']} KiB for seven values"

    for name, chunks in LARGE_CASES:
        yield name, lambda chunks=chunks: run(chunks)


# --- Broken streams -------------------------------------------------------------

CLOSED = "closed"
PIPE = "pipe"

# name, standard input (bytes on a pipe, a path, or closed), standard output
# (a pipe that is read and checked, a path, or closed).
STREAM_CASES = [
    ("standard output on /dev/full", b"1 2 3 4 5 6 7\n", "/dev/full"),
    ("standard output closed", b"1 2 3 4 5 6 7\n", CLOSED),
    ("standard input closed", CLOSED, PIPE),
    ("both closed", CLOSED, CLOSED),
    ("standard input from /dev/null", "/dev/null", PIPE),
    ("standard input a directory", "/", PIPE),
    ("standard input write-only", "/dev/full", "/dev/full"),
]


def run_stream_case(command, given, output):
    opened = []

    def fd_for(spec, flags):
        if spec in (PIPE, CLOSED):
            return subprocess.PIPE
        opened.append(os.open(spec, flags))
        return opened[-1]

    def close_in_child():
        for fd, spec in ((0, given), (1, output)):
            if spec == CLOSED:
                os.close(fd)

    if isinstance(given, bytes):
        streams = {"input": given}
    else:
        streams = {"stdin": fd_for(given, os.O_WRONLY if given == "/dev/full" else os.O_RDONLY)}
    try:
        done = subprocess.run(command, **streams, stdout=fd_for(output, os.O_WRONLY),
                              stderr=subprocess.PIPE, env=ENV, timeout=TIMEOUT,
                              preexec_fn=close_in_child)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running after {TIMEOUT} s")
    finally:
        for fd in opened:
            os.close(fd)
    check(done.returncode == 0, "exit status", 0, done.returncode)
    check(done.stderr == b"", "standard error", b"", show(done.stderr))
    if output == PIPE:
        check(done.stdout == EXPECTED, "standard output", EXPECTED, show(done.stdout))


def stream_cases(command, _):
    for name, given, output in STREAM_CASES:
        if "/dev/full" in (given, output) and not os.path.exists("/dev/full"):
            continue    # not every system has it (macOS has not)
        yield name, lambda g=given, o=output: run_stream_case(command, g, o)


# --- Generated input ------------------------------------------------------------

SEED = 20261220
GENERATED = 300

# Pieces the generator strings together: numbers of every size, signs, white
# space, CR, NUL, bytes above 127, letters and escape sequences.
PIECES = [
    lambda r: str(r.randint(-2**31, 2**31 - 1)).encode(),
    lambda r: str(r.choice([2**31, -2**31 - 1, 2**63, 10**r.randint(10, 40)])).encode(),
    lambda r: r.choice([b"+", b"-", b"++", b"+-", b"-0", b"0x", b"0X1f", b"1e9", b"3.14"]),
    lambda r: bytes(r.choice(b" \t\n\r\v\f") for _ in range(r.randint(1, 5))),
    lambda r: b"\r\n" * r.randint(1, 3),
    lambda r: b"\0" * r.randint(1, 3),
    lambda r: bytes(r.randint(0x80, 0xff) for _ in range(r.randint(1, 4))),
    lambda r: bytes(r.choice(b"abcxyzXZ") for _ in range(r.randint(1, 6))),
    lambda r: r.choice([b"\x1b", b"\x1b[A", b"\x1b[15~", b"\x1bOP", b"\x03", b"\x04", b"\x1a"]),
]


def generated_input(r):
    return b"".join(r.choice(PIECES)(r) for _ in range(r.randint(0, 40)))


def run_generated(command, data):
    try:
        done = subprocess.run(command, input=data, capture_output=True, env=ENV, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running after {TIMEOUT} s on input {show(data)!r}")
    check(done.returncode == 0 and done.stdout == EXPECTED and done.stderr == b"",
          f"input {show(data)!r}", (0, EXPECTED, b""), (done.returncode, show(done.stdout), show(done.stderr)))


def generated_cases(command, _):
    r = random.Random(SEED)
    inputs = [generated_input(r) for _ in range(GENERATED)]

    def run_all():
        for data in inputs:
            run_generated(command, data)
        return f"{len(inputs)} inputs from seed {SEED}"

    yield f"{GENERATED} generated inputs", run_all


# --- Runner ---------------------------------------------------------------------

GROUPS = {"large": large_cases, "streams": stream_cases, "generated": generated_cases}


def main(argv):
    if len(argv) < 4 or argv[1] not in GROUPS:
        sys.exit(__doc__)
    group, peak_rss, command = argv[1], argv[2], argv[3:]
    return run_cases(group, GROUPS[group](command, peak_rss))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
