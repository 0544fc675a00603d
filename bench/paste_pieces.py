#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Records how a terminal emulator delivers a paste: every read, timed.

usage: python3 bench/paste_pieces.py [--fifo FIFO] [--limit S] [--stall MS] [--ask S] [--off] LOG

Run it inside the terminal emulator. It puts the terminal in raw mode, so that
Ctrl+C, Ctrl+Z and Ctrl+\\ arrive as bytes rather than as signals that would
flush the queue, turns bracketed paste on, and reads until Ctrl+] (0x1d) has
come and half a second has passed with nothing, or until S seconds (60) have
passed since it started. It then restores the terminal and writes LOG as JSON:
each read's CLOCK_MONOTONIC time in nanoseconds and length, and the offset,
kind and length in the stream of each CSI 200 ~ and CSI 201 ~, of the bytes
0x03, 0x1a, 0x1c and 0x1d, and of device attributes reports (CSI ? ... c).
With --fifo it writes "r" there once it is ready and "f" at the first byte,
for a driver (bench/paste_gaps.py) that times keys against them. With --stall
it reads nothing for MS milliseconds after the first read, as a reader that a
busy machine keeps from running would, so that the terminal finds the queue
full. With --ask, once S seconds pass with nothing after the first byte, it
asks the terminal for its device attributes (CSI c), and again after each S
seconds of nothing, logging when: a terminal that holds a paste back may send
more of it when it must answer. With --off it turns bracketed paste off as soon
as it reads 0x03, 0x1a or 0x1c, as a program does that gives the terminal back
on Ctrl+C or Ctrl+Z.
"""

import argparse
import json
import os
import re
import select
import termios
import time
import tty

STOP = 0x1D
AFTER_STOP = 0.5
CONTROLS = re.compile(rb"[\x03\x1a\x1c]")
MARKS = re.compile(rb"\x1b\[20[01]~|[\x03\x1a\x1c\x1d]|\x1b\[\?[0-9;]*c")


def record(fd, fifo, limit, stall, ask, off):
    reads, stream, asks = [], bytearray(), []
    deadline = time.monotonic() + limit
    stop_seen = False
    while True:
        wait = AFTER_STOP if stop_seen else deadline - time.monotonic()
        if wait <= 0:
            return reads, stream, asks
        asking = bool(ask and reads and not stop_seen)
        timeout = min(wait, ask) if asking else wait
        if not select.select([fd], [], [], timeout)[0]:
            if not asking or timeout == wait:
                return reads, stream, asks
            os.write(1, b"\x1b[c")
            asks.append(time.monotonic_ns())
            continue
        chunk = os.read(fd, 65536)
        now = time.monotonic_ns()
        if not chunk:
            return reads, stream, asks
        reads.append((now, len(chunk)))
        stream += chunk
        stop_seen = stop_seen or STOP in chunk
        if off and CONTROLS.search(chunk):
            os.write(1, b"\x1b[?2004l")
            off = False
        if len(reads) == 1:
            if fifo is not None:
                os.write(fifo, b"f")
            time.sleep(stall / 1000)


def kind(mark):
    if mark.endswith(b"c"):
        return "da"
    return mark[2:].decode() if len(mark) > 1 else mark.hex()


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--fifo")
    parser.add_argument("--limit", type=float, default=60.0)
    parser.add_argument("--stall", type=float, default=0.0)
    parser.add_argument("--ask", type=float, default=0.0)
    parser.add_argument("--off", action="store_true")
    parser.add_argument("log")
    args = parser.parse_args()
    fd = 0
    saved = termios.tcgetattr(fd)
    fifo = os.open(args.fifo, os.O_WRONLY) if args.fifo else None
    try:
        tty.setraw(fd, termios.TCSANOW)
        os.write(1, b"\x1b[?2004h")
        start = time.monotonic_ns()
        if fifo is not None:
            os.write(fifo, b"r")
        reads, stream, asks = record(fd, fifo, args.limit, args.stall, args.ask, args.off)
    finally:
        os.write(1, b"\x1b[?2004l")
        termios.tcsetattr(fd, termios.TCSANOW, saved)
    marks = [(m.start(), kind(m.group()), len(m.group())) for m in MARKS.finditer(stream)]
    with open(args.log + ".part", "w") as log:
        json.dump({"start": start, "reads": reads, "marks": marks, "asks": asks, "bytes": len(stream)}, log)
    os.rename(args.log + ".part", args.log)


if __name__ == "__main__":
    main()
