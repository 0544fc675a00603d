#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Measures element-entry's start-up cost against the least a program can cost.

usage: python3 bench/run.py [ROUNDS | pause]

Builds, under build/bench, the C floor (bench/floor.c, static and
stripped), the program as the native preset builds it (static), as a plain
configure builds it for a distribution (a Release build, dynamic, with the
system's shared utf8proc), and the same sources built by hand with g++ -O2,
dynamic but for utf8proc, and unstripped, whose row shows what the loader and
the shared C++ library cost at start-up rather than the code. It
then prints, for a run of seven piped values: instructions executed, wall
time as the median ratio to the floor, peak resident memory, system calls,
writes per prompt line and the executable's size; and, at a pseudo-terminal,
the time from an input event's first byte to the program's exit for a few
kinds of input event, for long pastes and replies, and per byte of a paste
from 1 kB to 100 MB. With pause it builds the program alone and prints only
those. It reports; it fails only when a build or a run fails.
"""

import base64
import os
import pty
import random
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.dont_write_bytecode = True
from harness import prompts  # noqa: E402
from syscalls import traced  # noqa: E402

OUT = os.path.join(ROOT, "build", "bench")
NATIVE_BUILD = os.path.join(OUT, "native")
NATIVE = os.path.join(NATIVE_BUILD, "element-entry")
DISTRIBUTION_BUILD = os.path.join(OUT, "distribution")
DISTRIBUTION = os.path.join(DISTRIBUTION_BUILD, "element-entry")
PEAK_RSS = os.path.join(NATIVE_BUILD, "tests", "peak-rss")
DENY_TIOCSTI = os.path.join(NATIVE_BUILD, "tests", "deny-tiocsti")
INPUT = b"1\n2\n3\n4\n5\n6\n7\n"
PROMPT_BYTES = len(prompts().encode())

# Targets for the native build: ratios to the floor, MiB, and counts.
TARGETS = {"instructions": 2.0, "wall": 1.10, "peak": 1.5, "syscalls": 40, "writes": 1}

# How long the pause waits after a paste's end for the terminal's next piece of it, as
# doc/pause.md gives it: every paste ends the pause that much after its end.
PASTE_END_WAIT = 250

# Input events at the pause, and the most milliseconds from their write to the program's
# exit: a complete event ends the pause at once; a lone Esc waits out the 50 ms that tell it
# from the start of a longer key, and a paste the wait in which another bracketed piece of
# it may follow.
PAUSE_MESSAGE = b"Premere un tasto per continuare . . . "
KEY_EVENTS = [
    ("letter", b"k", 2),
    ("arrow key", b"\x1b[A", 2),
    ("e + combining acute", "e\u0301".encode(), 2),
    ("bracketed paste of 2 kB", b"\x1b[200~" + b"x" * 2048 + b"\x1b[201~", PASTE_END_WAIT + 10),
    ("lone Esc", b"\x1b", 60),
    # As shells leave pastes to the programs they run: the first letter ends the pause, and
    # the queue behind it, far longer than any character, is left alone.
    ("unbracketed paste of 60 kB", b"".join(b"riga %d di un'incollatura\n" % n for n in range(2500))[:61440], 5),
]
LATENCY_ROUNDS = 15

# A long paste or reply at the terminal's speed, the program's exit status, and the most
# milliseconds from its first byte to the program's exit, where the pause may give bytes back
# and where it may not, and so reads a body no further than the event may end: a plain reader
# takes a megabyte from a pseudo-terminal in some 40 ms. Ctrl+C inside an open paste acts once
# the paste has gone quiet for the wait after a paste's end.
MEGABYTE = 1_000_000
LONG_EVENTS = [
    ("bracketed paste of 1 MB", b"\x1b[200~" + b"x" * MEGABYTE + b"\x1b[201~", 0,
     (250 + PASTE_END_WAIT, 250 + PASTE_END_WAIT)),
    ("OSC 52 reply of 1 MB, then a key",
     b"\x1b]52;c;" + base64.b64encode(bytes(range(256)) * (MEGABYTE * 3 // 4 // 256)) + b"\x07k", 0, (250, 1000)),
    ("Ctrl+C behind an open paste of 10 MB", b"\x1b[200~" + b"x" * (10 * MEGABYTE) + b"\x03", 128 + 2,
     (500 + PASTE_END_WAIT, 500 + PASTE_END_WAIT)),
]
LONG_ROUNDS = 5
# Bracketed pastes from 1 kB to 100 MB, each with the rounds it is timed over: beyond the cost
# of an empty paste, what a byte costs the program in processor time and in time to the exit
# must stay within FLAT times the least of them.
PASTE_SIZES = [(1000, 15), (MEGABYTE, 5), (10 * MEGABYTE, 3), (100 * MEGABYTE, 1)]
FLAT = 3.0


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build(program_only=False):
    os.makedirs(OUT, exist_ok=True)
    floor = os.path.join(OUT, "floor")
    by_hand = os.path.join(OUT, "by-hand")
    run(["gcc", "-O2", "-static", "-s", os.path.join(ROOT, "bench", "floor.c"), "-o", floor])
    # A build of its own, so that the user's build/native and its cache are left alone.
    run(["cmake", "--preset", "native", "-B", NATIVE_BUILD, "-DELEMENT_ENTRY_WINDOWS_TESTS=OFF",
         "-DELEMENT_ENTRY_RELEASE_TESTS=OFF"],
        cwd=ROOT, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", NATIVE_BUILD], stdout=subprocess.DEVNULL)
    if program_only:
        return None
    run(["cmake", "-S", ROOT, "-B", DISTRIBUTION_BUILD, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", DISTRIBUTION_BUILD], stdout=subprocess.DEVNULL)
    sources = [os.path.join(ROOT, "src", name)
               for name in ("main.cpp", "interpreter_posix.cpp", "terminal_hold.cpp", "event_reader.cpp",
                            "input_event.cpp", "standard_input.cpp")]
    run(["g++", "-O2", "-std=c++17", "-I", os.path.join(ROOT, "src")] + sources
        + ["-o", by_hand, "-l:libutf8proc.a"])
    return [("C floor (gcc -O2 -static -s)", floor),
            ("native preset", NATIVE),
            ("distribution build (plain configure, Release: dynamic, shared utf8proc)", DISTRIBUTION),
            ("by hand (g++ -O2, dynamic, unstripped: loader and libstdc++ start-up)", by_hand)]


def input_file():
    handle = tempfile.TemporaryFile()
    handle.write(INPUT)
    return handle


def spawn(program, stdin):
    """Runs program once with no shell between, returning its wall time in seconds."""
    stdin.seek(0)
    with open(os.devnull, "wb") as devnull:
        started = time.perf_counter()
        pid = os.posix_spawn(program, [program], {"LC_ALL": "C"},
                             file_actions=[(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0),
                                           (os.POSIX_SPAWN_DUP2, devnull.fileno(), 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} exited with status {status}")
    return elapsed


def peak_mib(program, stdin):
    """The largest peak resident memory over a few runs, measured by the tests' small launcher."""
    peaks = []
    with tempfile.NamedTemporaryFile("r") as peak:
        for _ in range(10):
            stdin.seek(0)
            run([PEAK_RSS, peak.name, program], stdin=stdin, stdout=subprocess.DEVNULL)
            peak.seek(0)
            peaks.append(int(peak.read()))
    return max(peaks) / 1024


def instructions(program, stdin):
    stdin.seek(0)
    done = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
               stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(re.search(r"Collected : (\d+)", done.stderr).group(1))


def system_calls(program, stdin):
    """Counts every system call, and the writes that carried each prompt line."""
    with tempfile.TemporaryDirectory() as scratch:
        summary = os.path.join(scratch, "summary")
        stdin.seek(0)
        run(["strace", "-f", "-c", "-o", summary, program], stdin=stdin, stdout=subprocess.DEVNULL)
        with open(summary) as lines:
            total = int(re.search(r"^(.*)\btotal$", lines.read(), re.M).group(1).split()[3])
    writes, _, _ = traced([program], INPUT)
    # The writes that carried the seven prompt lines, up to their last byte.
    sent = count = 0
    for data in writes:
        if sent >= PROMPT_BYTES:
            break
        sent += len(data)
        count += 1
    return total, count / 7


def read_until(fd, marker):
    seen = b""
    while marker not in seen:
        chunk = os.read(fd, 4096)
        if not chunk:
            sys.exit(f"the program ended before it printed {marker!r}")
        seen += chunk


def key_to_exit_ms(program, key, status_expected=0, launcher=()):
    """Runs the program at a new pseudo-terminal, types the seven values, and times a key
    from its write to the program's exit; returns that and the program's processor time,
    in milliseconds. The launcher, if any, runs the program."""
    pid, fd = pty.fork()
    if pid == 0:
        argv = list(launcher) + [program]
        os.execve(argv[0], argv, {"LC_ALL": "C.UTF-8", "TERM": "xterm"})
    try:
        read_until(fd, b"campo 1")
        os.write(fd, b"1 2 3 4 5 6 7\r")
        read_until(fd, PAUSE_MESSAGE)
        # Keys typed before the pause takes the terminal are discarded, as they should be.
        time.sleep(0.1)
        # More than a terminal's queue holds goes in as the program makes room, as a terminal
        # writes a paste, so the writes must not block once the program has gone.
        os.set_blocking(fd, False)
        started = time.perf_counter()
        sent = done = 0
        rest = memoryview(key)
        while not done:
            # A view, not a copy of what is left, and a wait for room, so that a long event
            # costs the writer no more than the terminal's speed.
            if sent < len(key) and select.select([], [fd], [], 0.001)[1]:
                try:
                    sent += os.write(fd, rest[sent:])
                except BlockingIOError:
                    pass
            done, status, usage = os.wait4(pid, os.WNOHANG if sent < len(key) else 0)
        elapsed = time.perf_counter() - started
    finally:
        os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    if (128 - code if code < 0 else code) != status_expected:
        sys.exit(f"{program} ended with status {code} at the pause, not {status_expected}")
    return elapsed * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def print_table(table):
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    for row in table:
        print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(row)))


def long_events():
    print(f"\nLong events at a pseudo-terminal, from the first byte to the program's exit, over {LONG_ROUNDS} runs,"
          " where the pause may give bytes back and where it may not (tests/deny_tiocsti.cpp).\n")
    table = [("event at the pause", "giving back", "median ms", "max ms", "target ms", "")]
    for name, data, status, targets in LONG_EVENTS:
        for allowed, target in zip((True, False), targets):
            launcher = () if allowed else (DENY_TIOCSTI,)
            times = [key_to_exit_ms(NATIVE, data, status, launcher)[0] for _ in range(LONG_ROUNDS)]
            median = statistics.median(times)
            table.append((name, "allowed" if allowed else "forbidden", f"{median:.1f}", f"{max(times):.1f}",
                          f"<= {target}", "met" if median <= target else "MISSED"))
    print_table(table)

    print("\nBracketed pastes: beyond an empty paste's cost, what a byte costs, as the median over the"
          f" runs; flat within {FLAT:g} times the least.\n")
    empty = [key_to_exit_ms(NATIVE, b"\x1b[200~\x1b[201~") for _ in range(LATENCY_ROUNDS)]
    base = [statistics.median(column) for column in zip(*empty)]
    # A size whose cost beyond an empty paste's is within the range of the empty pastes' costs
    # cannot be measured this way (a kilobyte's): that range bounds it, and it is left out of
    # the verdict.
    noise = [max(column) - min(column) for column in zip(*empty)]
    rows = []
    for size, rounds in PASTE_SIZES:
        runs = [key_to_exit_ms(NATIVE, b"\x1b[200~" + b"x" * size + b"\x1b[201~") for _ in range(rounds)]
        wall, cpu = (statistics.median(column) for column in zip(*runs))
        rows.append((size, wall, cpu, (wall - base[0]) * 1e6 / size if wall - base[0] > noise[0] else None,
                     (cpu - base[1]) * 1e6 / size if cpu - base[1] > noise[1] else None))
    table = [("paste", "runs", "exit ms", "cpu ms", "ns/byte to exit", "cpu ns/byte")]
    for (size, wall, cpu, wall_byte, cpu_byte), (_, rounds) in zip(rows, PASTE_SIZES):
        table.append((f"{size:,} bytes", f"{rounds}", f"{wall:.1f}", f"{cpu:.1f}",
                      *(f"< {bound * 1e6 / size:.0f}" if cost is None else f"{cost:.1f}"
                        for cost, bound in zip((wall_byte, cpu_byte), noise))))
    table.append(("empty", f"{LATENCY_ROUNDS}", f"{base[0]:.1f}", f"{base[1]:.1f}",
                  f"range {noise[0]:.2f} ms", f"range {noise[1]:.2f} ms"))
    print_table(table)
    verdicts = []
    for column, what in ((3, "time to exit"), (4, "processor time")):
        measured = [row for row in rows if row[column] is not None]
        costs = [row[column] for row in measured]
        flat = max(costs) <= FLAT * min(costs)
        verdicts.append(f"{what} per byte {'flat' if flat else 'NOT flat'} ({max(costs) / min(costs):.1f}x "
                        f"from {measured[0][0]:,} bytes)")
    print("\n" + ", ".join(verdicts) + f", target <= {FLAT:g}x")


def main():
    if sys.argv[1:] == ["pause"]:
        build(program_only=True)
        long_events()
        return
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    programs = build()
    stdin = input_file()

    for _, program in programs:     # warm the page cache
        spawn(program, stdin)
    times = {program: [] for _, program in programs}
    order = [program for _, program in programs]
    shuffle = random.Random(1)
    for _ in range(rounds):
        # A fresh order each round, so that no program always runs right after another.
        shuffle.shuffle(order)
        for program in order:
            times[program].append(spawn(program, stdin))

    floor = programs[0][1]
    rows = []
    for name, program in programs:
        ratios = [t / f for t, f in zip(times[program], times[floor])]
        calls, per_prompt = system_calls(program, stdin)
        rows.append((name, instructions(program, stdin), statistics.median(ratios),
                     statistics.median(times[program]) * 1e6,
                     peak_mib(program, stdin), calls,
                     per_prompt, os.path.getsize(program)))

    floor_instructions = rows[0][1]
    print(f"Seven piped values; wall time over {rounds} rounds, each running every program once, in shuffled order.\n")
    header = ("program", "instructions", "x floor", "wall x floor", "median us",
              "peak MiB", "syscalls", "writes/prompt", "size bytes")
    table = [header]
    for name, count, ratio, median_us, peak, calls, per_prompt, size in rows:
        table.append((name, f"{count}", f"{count / floor_instructions:.2f}", f"{ratio:.2f}",
                      f"{median_us:.0f}", f"{peak:.2f}", f"{calls}", f"{per_prompt:g}", f"{size}"))
    table.append(("target for the native preset", "", f"<= {TARGETS['instructions']:.2f}",
                  f"<= {TARGETS['wall']:.2f}", "", f"<= {TARGETS['peak']:.2f}",
                  f"<= {TARGETS['syscalls']}", f"{TARGETS['writes']}", ""))
    print_table(table)

    native = rows[1]
    verdicts = [("instructions", native[1] / floor_instructions <= TARGETS["instructions"]),
                ("wall time", native[2] <= TARGETS["wall"]),
                ("peak memory", native[4] <= TARGETS["peak"]),
                ("system calls", native[5] <= TARGETS["syscalls"]),
                ("one write per prompt", native[6] == TARGETS["writes"])]
    print("\nnative preset: " + ", ".join(f"{what} {'met' if ok else 'MISSED'}" for what, ok in verdicts))

    print(f"\nThe native preset at a pseudo-terminal: from an input event's first byte to the program's exit,"
          f" over {LATENCY_ROUNDS} runs.\n")
    table = [("event at the pause", "median ms", "max ms", "target ms", "")]
    for name, key, target in KEY_EVENTS:
        times = [key_to_exit_ms(NATIVE, key)[0] for _ in range(LATENCY_ROUNDS)]
        median = statistics.median(times)
        table.append((name, f"{median:.2f}", f"{max(times):.2f}", f"<= {target}",
                      "met" if median <= target else "MISSED"))
    print_table(table)
    long_events()


if __name__ == "__main__":
    main()
