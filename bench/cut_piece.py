#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Ctrl+C between two bracketed pieces of a paste, where the flush at the key cuts the next one's start.

usage: python3 bench/cut_piece.py [ROUNDS]

Runs build/native/element-entry on a pseudo-terminal, answers its seven prompts, sends one
bracketed piece and, 50 ms later, in one write: the next piece's CSI 200 ~ and a few bytes,
0x03, and the rest of that piece with its CSI 201 ~. The line discipline queues the first
part, takes 0x03 as Ctrl+C (SIGINT, and a flush of what it had queued), and then queues the
rest: as at st or mlterm, where a Ctrl+C that comes between two pieces, as it does, flushes
whatever part of the next piece the terminal had written. For comparison, "whole" sends the
0x03 alone and the next piece whole after it. Each round prints how long after the key the
program ended, by which signal, and what it left queued for the shell, which holds the
terminal's side open throughout.
"""

import os
import pty
import select
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "native", "element-entry")


def piece(body):
    return b"\x1b[200~" + body + b"\x1b[201~"


def one_round(whole):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(TERM="xterm", LANG="C.UTF-8")
        os.execv(PROGRAM, [PROGRAM])
    shown = b""

    def read_for(seconds):
        nonlocal shown
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if select.select([fd], [], [], max(0.0, deadline - time.monotonic()))[0]:
                try:
                    shown += os.read(fd, 65536)
                except OSError:
                    return

    time.sleep(0.1)
    # Held open, so that what the program leaves queued outlives it, as it does for a shell.
    shell = os.open(os.readlink(f"/proc/{pid}/fd/0"), os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    for i in range(1, 8):
        os.write(fd, b"%d\n" % i)
    while b"continuare" not in shown:
        read_for(0.05)
    read_for(0.2)
    os.write(fd, piece(b"echo riga 1\n" * 300))
    time.sleep(0.05)
    start = time.monotonic()
    if whole:
        os.write(fd, b"\x03")
        os.write(fd, piece(b"echo riga 2\n" * 10))
    else:
        os.write(fd, b"\x1b[200~echo ri\x03ga 2\n" + b"echo riga 3\n" * 10 + b"\x1b[201~")
    _, status = os.waitpid(pid, 0)
    ended_ms = (time.monotonic() - start) * 1000
    left = b""
    while True:
        try:
            got = os.read(shell, 65536)
        except BlockingIOError:
            break
        if not got:
            break
        left += got
    os.close(shell)
    os.close(fd)
    how = f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else f"status {os.WEXITSTATUS(status)}"
    # The shell's side is in canonical mode again, so a last piece of line without LF stays unread.
    print(f"{'whole' if whole else 'cut'}: ended {ended_ms:.0f} ms after the key, {how}; "
          f"left for the shell: {len(left)} bytes {left[:24]!r}")


def main():
    for _ in range(int(sys.argv[1]) if len(sys.argv) > 1 else 3):
        for whole in (True, False):
            one_round(whole)


if __name__ == "__main__":
    main()
