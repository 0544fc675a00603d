#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""End-to-end tests of element-entry, through pipes and through a pseudo-terminal.

usage: e2e.py GROUP PLATFORM COMMAND...

GROUP is piped, terminal, pause, jobs, stress or graphemes; PLATFORM is posix or windows;
COMMAND is the program, after its emulator when it has one. The graphemes group
reads Unicode's GraphemeBreakTest.txt from ELEMENT_ENTRY_GRAPHEME_BREAK_TEST and
runs the scanner alone from ELEMENT_ENTRY_SCAN_EVENTS.
"""

import base64
import collections
import ctypes
import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

from harness import (ENV, FIELDS, POSIX_PAUSE, WINDOWS_ENV, WINDOWS_PAUSE, Failure, Rerun, Skip, check,
                     check_piped_output, emulator, missing_tools, prompts, run_cases)

try:
    import pexpect
except ImportError:
    sys.exit("e2e.py: the Python module pexpect is missing; "
             "install it (Debian: apt-get install python3-pexpect)")

PAUSE = FIELDS + 1          # where a case waits once every field is read

TIMEOUT = 20    # seconds: a bound for "runs straight through", never a measure
QUIET = 0.6     # seconds of silence that tell a program waiting for input

# Most of a case's time is spent proving that the program waits, so cases run side by side,
# but no more than the processors this run may use can keep on time, two for each; where a
# case runs the program under one shell alone, as at the prompts and the pause, three even
# on one processor, as a distribution's build root may have.
WORKERS = min(6, 2 * len(os.sched_getaffinity(0)))
LIGHT_WORKERS = max(WORKERS, 3)
# seconds: how much longer than a case meant a gap between its writes may come out before
# the pause's 50 ms wait for the rest of a key could have run out in it.
LATE = 0.02
# Behind the key that ends the pause, how much later than meant a gap may come out before the
# pause's 10 ms gather of what follows the key could have run out in it.
GATHER_LATE = 0.008
RUNS_WHEN_LATE = 3




def env_for(platform):
    return WINDOWS_ENV if platform == "windows" else ENV


# --- Piped standard input ---------------------------------------------------

# Whatever arrives on a pipe, the program prints all seven prompts and the
# pause, ends with status 0 and never waits once its input has ended.
PIPED_CASES = [
    ("seven values, one per line", b"1\n2\n3\n4\n5\n6\n7\n"),
    ("empty input", b""),
    ("seven values on one line, no final line end", b"1 2 3 4 5 6 7"),
    ("more values than fields", b" ".join(str(n).encode() for n in range(1, 30)) + b"\n"),
    ("line ends as CR LF", b"1\r\n-2\r\n+3\r\n4\r\n5\r\n6\r\n7\r\n"),
    ("letters for field 3", b"1\n2\nabc\n4\n5\n"),
    ("value followed by letters", b"12abc\n"),
    ("number outside the 32-bit range", b"2147483648\n2\n"),
    ("hexadecimal-looking entry", b"0x1A\n"),
    ("sign without digits", b"-\n+\n"),
]


def run_piped(command, platform, data):
    try:
        done = subprocess.run(command, input=data, capture_output=True, env=env_for(platform),
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired as timed_out:
        raise Failure(f"still running after {TIMEOUT} s: it waited on ended input") from timed_out
    except FileNotFoundError as missing:
        raise Failure(f"cannot run {command[0]}: is it installed?") from missing
    check_piped_output(platform, done.stdout)
    check(done.stderr == b"", "standard error", b"", done.stderr)
    check(done.returncode == 0, "exit status", 0, done.returncode)


def piped_cases(command, platform):
    for name, data in PIPED_CASES:
        yield name, lambda data=data: run_piped(command, platform, data)


# --- Entries at a terminal --------------------------------------------------

EOF_KEY = "\x04"     # Ctrl+D: the end of input at a POSIX terminal

# Each step is an entry typed at the terminal and ended by Enter (EOF_KEY is
# sent alone), and the field whose prompt must then wait for more, PAUSE when
# the rest ran straight through to the pause.
TERMINAL_CASES = [
    ("seven values, one per line",
     [("1", 2), ("2", 3), ("3", 4), ("4", 5), ("5", 6), ("6", 7), ("7", PAUSE)]),
    ("several values on one line", [("10 20 30", 4), ("40", 5)]),
    ("letters for field 3", [("1", 2), ("2", 3), ("abc", PAUSE)]),
    ("value followed by letters", [("1", 2), ("5abc", PAUSE)]),
    ("number above the 32-bit range", [("1", 2), ("2147483648", PAUSE)]),
    ("number below the 32-bit range", [("-2147483649", PAUSE)]),
    ("32-bit limits are accepted", [("2147483647", 2), ("-2147483648", 3), ("3", 4)]),
    ("signed values", [("+5", 2), ("-5", 3), ("+0", 4), ("-0", 5)]),
    ("sign without digits", [("1", 2), ("-", PAUSE)]),
    ("sign apart from its digits", [("+ 5", PAUSE)]),
    ("hexadecimal-looking entry", [("0x10", PAUSE)]),
    ("decimal point", [("3.5", PAUSE)]),
    ("leading zeros and blanks", [("  007\t", 2), ("00", 3)]),
    ("Enter alone and blanks keep the field waiting", [("", 1), ("   ", 1), ("\t", 1), ("4", 2)]),
    ("no input at all", [(EOF_KEY, PAUSE)]),
    ("end of input after some values", [("1 2", 3), (EOF_KEY, PAUSE)]),
]


def canonical(platform, text):
    """Text as the terminal's echo of it can be compared: Wine's console echoes a tab
    as ^I and may not draw the blanks that end a line."""
    if platform == "windows":
        text = re.sub(r"[ \t]+$", "", text.replace("^I", "\t"), flags=re.M)
    return text


def normalize(platform, raw):
    """The text a terminal shows, without line-end and cursor details."""
    text = raw.decode("utf-8", "replace")
    if platform == "windows":
        # The console draws a run of blanks as an erase and a cursor move.
        text = re.sub(r"\x1b\[K\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return canonical(platform, text.replace("\r", ""))


def default_signals():
    for number in (signal.SIGPIPE, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


class Terminal:
    """The program at a pseudo-terminal, with everything it showed so far."""

    def __init__(self, command, platform, env=None):
        self.platform = platform
        # Python ignores SIGPIPE, and nohup SIGHUP, and a child would inherit that; a user's
        # program at a terminal does not.
        self.child = pexpect.spawn(command[0], command[1:], env=env or env_for(platform), dimensions=(60, 200),
                                   preexec_fn=default_signals)
        # Every case waits for the screen before it types, and some must type at once.
        self.child.delaybeforesend = None
        self.raw = b""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Closes the terminal. What still runs in its foreground, as after a failed case, is
        killed first, since it would take the close for a hang-up; pexpect's pause for the
        kernel to note the child's end is needed only where it has not been seen to end."""
        if not self.child.closed and self.child.isalive():
            try:
                group = self.foreground()
                if group is not None:
                    os.killpg(group, signal.SIGKILL)
            except OSError:
                pass    # the terminal is closed already, or its foreground has ended
        elif not self.child.closed:
            self.child.ptyproc.delayafterclose = 0
        self.child.close(force=True)

    def foreground(self):
        """The terminal's foreground process group, or None where it has none: Linux then
        answers 0, and a signal sent to group 0 would reach this process's own group, which
        holds the test runner."""
        group = os.tcgetpgrp(self.child.child_fd)
        return group if group > 0 and group != os.getpgrp() else None

    def send(self, data):
        """Writes to the terminal as the program reads, failing rather than hanging where it
        stops reading."""
        data = data.encode() if isinstance(data, str) else data
        end = time.monotonic() + TIMEOUT
        fd = self.child.child_fd
        os.set_blocking(fd, False)
        try:
            while data:
                _, writable, _ = select.select([], [fd], [], max(0, end - time.monotonic()))
                check(writable, "the terminal takes what is typed", f"{len(data)} more bytes taken",
                      "none, for 20 s")
                try:
                    data = data[os.write(fd, data):]
                except BlockingIOError:
                    pass
        finally:
            os.set_blocking(fd, True)

    def read_for(self, seconds):
        """Reads what comes for that long; False once the program's output has ended."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            try:
                self.raw += self.child.read_nonblocking(65536, timeout=left)
            except pexpect.TIMEOUT:
                return True
            except pexpect.EOF:
                self.raw += self.rest()
                return False

    def rest(self):
        """What the terminal still holds once pexpect has seen the program end: it may say so
        while the last output is still on its way."""
        rest = b""
        while select.select([self.child.child_fd], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.child.child_fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            rest += chunk
        return rest

    def screen(self):
        return normalize(self.platform, self.raw)

    def mode(self):
        return termios.tcgetattr(self.child.child_fd)

    def await_key_mode(self, what):
        """Waits for the pause to take the terminal, where the screen cannot show it."""
        end = time.monotonic() + TIMEOUT
        while self.mode()[3] & termios.ICANON and time.monotonic() < end:
            self.read_for(0.005)
        self.in_key_mode(what)

    def in_key_mode(self, what):
        check(not self.mode()[3] & termios.ICANON, f"line editing off {what}", "off", "on")

    def shows(self, pattern):
        return re.fullmatch(pattern, self.screen(), re.S) is not None

    def settle(self, pattern, what, waiting=False, expected=None):
        """Waits until the screen matches pattern; where waiting, the case asserts that the
        program then waits for input, so the screen must stay so for a while. Expected is
        what a failure shows instead of the pattern."""
        end = time.monotonic() + TIMEOUT
        while not self.shows(pattern) and time.monotonic() < end and self.read_for(0.01):
            pass
        if waiting:
            self.read_for(QUIET)
        check(self.shows(pattern), what, expected or pattern, self.screen())
        if waiting:
            check(self.child.isalive(), f"{what}: still running", "alive", "ended")

    def finish(self):
        """Reads to the end and returns the exit status, or minus the signal that ended it."""
        end = time.monotonic() + TIMEOUT
        while self.child.isalive() and time.monotonic() < end:
            self.read_for(0.05)
        self.read_for(0.05)
        self.close()
        return -self.child.signalstatus if self.child.signalstatus else self.child.exitstatus


def terminal_side(term, flags=os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK):
    """A descriptor of the terminal's own side of the pseudo-terminal, which the program
    reads, or None where it cannot be opened. Whoever opens it must close it before the
    session ends: while it is open, the terminal never hangs up."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptsname.restype = ctypes.c_char_p
    name = libc.ptsname(term.child.child_fd)
    try:
        return os.open(name, flags) if name else None
    except OSError:
        return None


def terminal_side_or_skip(term):
    side = terminal_side(term)
    if side is None:
        raise Skip("cannot open the terminal's side of the pseudo-terminal")
    return side


def descendants(pid, newer=True):
    """The processes below pid, as Linux's /proc shows them now; none elsewhere. They are
    looked for among those with higher ids first, as children have but where ids wrapped."""
    children = collections.defaultdict(list)
    try:
        entries = [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]
    except OSError:
        return []
    for entry in entries:
        if newer and entry <= pid:
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                children[int(stat.read().rpartition(")")[2].split()[1])].append(entry)
        except (OSError, IndexError, ValueError):
            continue
    found, below = [], [pid]
    while below:
        found += children[below[-1]]
        below[-1:] = children[below[-1]]
    return found or (descendants(pid, False) if newer else [])


def running(pid):
    """Whether the process still runs: neither gone nor a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Write:
    """A write to the terminal: the seconds meant since the one before, when it began and
    was done, and the bounds of when its last byte reached the terminal's input queue. Its
    bytes may arrive, and be read, as soon as it begins: a writer held up before the call
    returns must not make the next gap look shorter than it was."""

    __slots__ = ("meant", "start", "done", "low", "high", "upto")

    def __init__(self, meant, start, done, upto):
        self.meant, self.start, self.done, self.upto = meant, start, done, upto
        self.low, self.high = start, None


class Arrivals:
    """Writes to the program's terminal, and tells when the bytes reached its input queue,
    where the program reads them: a loaded machine may run the kernel's input work late, so
    that bytes written 5 ms apart reach the program 50 ms apart. What has arrived is what the
    queue holds (FIONREAD on the terminal's side, which is never read here) and what the program
    has read (its rchar in /proc), since it may take bytes at once; once its shell has reaped
    it, the shell's count, which takes in its children's, stands in. Bytes counted twice, put
    back and read again or read by the shell itself, can only make a write look on time. Where
    arrival cannot be seen (on another system, or behind Ctrl+C or Ctrl+\\, which empty the
    queue), and for a write made once the program had ended, the write's own time stands in."""

    # The bytes that the terminal turns into a signal, emptying its queue.
    FLUSHING = (0x03, 0x1c)
    POLL = 0.0005

    def __init__(self, term, slack, send=None):
        self.slack = slack
        self.send_bytes = send or term.send
        self.writes = []
        self.meant = None
        self.readers = descendants(term.child.pid)
        self.last_read = {}
        self.ended = None
        self.shell = term.child.pid
        self.shell_base = self.read_by(self.shell) or 0
        # When more was first seen than written, by as many as back_whole: bytes that the pause
        # gave back, counted again.
        self.gave_back = None
        self.back_whole = 1
        self.fd = terminal_side(term) if self.readers else None
        self.base = self.consumed()
        self.upto = self.queued() if self.fd is not None else 0

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def queued(self):
        buffer = bytearray(4)
        fcntl.ioctl(self.fd, termios.FIONREAD, buffer)
        return int.from_bytes(buffer, sys.byteorder, signed=True)

    @staticmethod
    def read_by(pid):
        """What the process and the children it has reaped have read, or None once it is gone."""
        try:
            with open(f"/proc/{pid}/io") as io:
                return int(io.readline().split()[1])
        except (OSError, IndexError, ValueError):
            return None

    def consumed(self):
        """Bytes the program has read so far; a process that ended keeps its last count."""
        gone = True
        for pid in self.readers:
            count = self.read_by(pid)
            if count is not None:
                gone = False
                self.last_read[pid] = max(self.last_read.get(pid, 0), count)
        if gone and self.ended is None:
            self.ended = time.monotonic()
        total = sum(self.last_read.values())
        shell = self.read_by(self.shell) if gone else None
        return max(total, shell - self.shell_base) if shell is not None else total

    def arrived(self):
        return self.queued() + self.consumed() - self.base

    def pending(self):
        return [write for write in self.writes if write.high is None]

    def poll(self):
        waiting = self.pending()
        if not waiting or self.fd is None:
            return
        now = time.monotonic()
        have = self.arrived()
        if self.gave_back is None and have - self.upto >= self.back_whole:
            self.gave_back = now
        for write in waiting:
            if have >= write.upto:
                write.high = now
            else:
                write.low = now

    def send(self, data):
        if self.fd is not None:
            self.consumed()     # which tells whether the program has ended before this write
        start = time.monotonic()
        self.send_bytes(data)
        done = time.monotonic()
        self.upto += len(data)
        self.writes.append(Write(self.meant, start, done, self.upto))
        self.meant = 0.0
        if self.fd is not None and any(byte in self.FLUSHING for byte in data):
            self.close()
        if self.fd is None or self.ended is not None:
            # Nothing to see, or nothing that came after the program had ended could matter.
            for write in self.pending():
                write.high = write.low = done
        self.poll()

    def sleep(self, seconds):
        """Sleeps, looking meanwhile for the bytes not yet seen to arrive."""
        seconds = max(0.0, seconds)
        self.meant = (self.meant or 0.0) + seconds
        self.look(time.monotonic() + seconds)

    def look(self, end):
        """Sleeps until end, looking meanwhile for the bytes not yet seen to arrive."""
        self.look_for(end)
        time.sleep(max(0.0, end - time.monotonic()))

    def look_for(self, end):
        """Looks for the bytes not yet seen until they have come, or until end."""
        while self.pending() and self.fd is not None and (left := end - time.monotonic()) > 0:
            time.sleep(min(left, self.POLL))
            self.poll()

    def settle(self):
        """After the last write, looks for its bytes until they have come, or until they
        would be late anyway."""
        bounds = [before.low + after.meant + self.slack for before, after in zip(self.writes, self.writes[1:])
                  if after.high is None]
        self.look_for(max(bounds, default=0))

    def gave_back_after(self, index):
        """Whether the pause was not seen to have given back back_whole bytes before the write at
        index came, as where a loaded machine runs it late, or that write landed while it gave
        back: then what it holds finds the queue as full as if that write had come at once."""
        self.settle()
        return self.gave_back is None or self.gave_back > self.writes[index].low

    def late(self):
        """Whether bytes reached the queue later than the gaps allow: further apart than
        meant by more than the slack, or closer where a gap was meant to outlast it."""
        self.settle()
        for before, after in zip(self.writes, self.writes[1:]):
            if after.high is None or after.high - before.low > after.meant + self.slack:
                return True
            if after.meant > self.slack and after.start - before.high < after.meant - self.slack:
                return True
        return False


def settle_on(term, transcript, at_pause, what):
    """Waits for the screen to show transcript, then the pause's message if at_pause: exactly
    on POSIX, where the program prints it, and by its Italian words from Windows's interpreter."""
    pause = ""
    if at_pause:
        pause = re.escape(POSIX_PAUSE) if term.platform == "posix" else WINDOWS_PAUSE
    transcript = canonical(term.platform, transcript)
    term.settle(re.escape(transcript) + pause, what, waiting=True,
                expected=transcript + ("<the pause's message>" if at_pause else ""))


def ends_on_key(term, transcript):
    """Presses a key at the pause: the program must end with status 0, and on POSIX the
    whole session must be the transcript and the pause's message, and nothing else."""
    term.send("k")
    status = term.finish()
    if term.platform == "posix":
        expected = transcript + POSIX_PAUSE + "\n"
        check(term.screen() == expected, "the whole session", expected, term.screen())
    check(status == 0, "exit status after a key at the pause", 0, status)


def run_terminal(command, platform, steps):
    transcript = prompts(1, 1)
    field = 1
    with Terminal(command, platform) as term:
        settle_on(term, transcript, False, "prompt 1 waits")
        for entry, waits_at in steps:
            term.send(entry if entry == EOF_KEY else entry + "\r")
            transcript += "" if entry == EOF_KEY else entry + "\n"
            transcript += prompts(field + 1, min(waits_at, FIELDS))
            field = waits_at
            where = "the pause" if field == PAUSE else f"prompt {field}"
            settle_on(term, transcript, field == PAUSE, f"after {entry!r}, {where} waits")
        if field != PAUSE:
            # Letters fail the read, and every later field goes by without waiting.
            term.send("x\r")
            transcript += "x\n" + prompts(field + 1, FIELDS)
            settle_on(term, transcript, True, "letters run through to the pause")
        ends_on_key(term, transcript)


def terminal_cases(command, platform):
    for name, steps in TERMINAL_CASES:
        if platform == "windows" and any(entry == EOF_KEY for entry, _ in steps):
            continue    # a Windows console ends input with Ctrl+Z, not Ctrl+D
        yield name, lambda steps=steps: run_terminal(command, platform, steps)


# --- The pause at a terminal ------------------------------------------------

# The program runs under a shell that reports the terminal's settings (stty -g)
# before and after, and the program's status, then reads one more line, so that
# any byte of a key the pause left behind shows up as "left=[...]". dash is
# preferred because it puts back no settings of its own when a job stops or ends.
REPORTING_SHELL = r"""
ulimit -c 0
{setup}
echo "before=$(stty -g)"
{run}
{resume}
echo "status=$?"
echo "after=$(stty -g)"
IFS= read -r rest
printf 'left=[%s]\n' "$rest"
"""
SHELL = shutil.which("dash") or "sh"
PROGRAM = '"$@"'

# Without job control the shell shares the program's process group, so it
# traps the signals that the cases send to the group, to outlive them.
SENT_SIGNALS = [signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE,
                signal.SIGUSR1, signal.SIGALRM] + ([signal.SIGRTMIN] if hasattr(signal, "SIGRTMIN") else [])
SHARED_GROUP = "trap : " + " ".join(str(int(number)) for number in SENT_SIGNALS)

# With job control, the shell reports how the job stopped and the settings then.
STOPPED_STATUS = 128 + signal.SIGTSTP
STOPPED = 'echo "stopped=$? while=$(stty -g)"'

# A case of the pause: what the user does at it (keys, a signal sent to the foreground group,
# or a list of those and of the seconds between them), the status expected, the bytes typed
# after the last entry and before the pause began, the shell's commands before the program
# (a trap that ignores a signal for it, say), what the event leaves for the shell's next
# read, the locale, whether the program may not put bytes back, whether it runs as another
# user than the terminal's, how much later than meant a gap between writes may come out
# before the case proves nothing and runs again, and how soon after its first step the program
# must have ended, where that is bounded. Each event must end the pause by itself and
# leave no byte of it behind; with no status, the pause must drop what it was sent and wait
# on, until a key ends it.
PauseCase = collections.namedtuple("PauseCase",
                                   "name action status typed_ahead setup left locale denied other_user slack "
                                   "within", defaults=(0, b"", "", "", None, False, False, LATE, None))

LATIN1 = "it_IT.ISO-8859-1"
# The locale's character set as systems spell UTF-8, for the whole locale and for LANG alone.
UTF8_LOCALES = ["C.UTF-8", "en_US.UTF-8", "LANG=en_US.UTF-8"]
PASTE = "".join(f"riga {n} di una lunga incollatura\n" for n in range(70)).encode()
PASTE_START, PASTE_END = b"\x1b[200~", b"\x1b[201~"
# The rest of a paste, still coming in pieces after a key pressed within it.
PASTE_REST = [0.02, PASTE[300:1300], 0.02, PASTE[1300:2300]]
# A paste begun and not yet ended, written in the 4 kB pieces that a terminal writes it in.
LONG_OPEN_PASTE = [b"\x1b[200~"] + [(PASTE * 9)[n:n + 4096] for n in range(0, 20480, 4096)]
# Type-ahead on one line, each position telling where it belongs.
LINE = "".join(f"{n:03d}," for n in range(300)).encode()

PAUSE_CASES = [
    # Keys, each as the terminal sends it.
    PauseCase("letter key", b"k"),
    PauseCase("Enter", b"\r"),
    PauseCase("Esc alone", b"\x1b"),
    PauseCase("arrow key", b"\x1b[A"),
    PauseCase("function key", b"\x1b[15~"),
    PauseCase("function key of the Linux console", b"\x1b[[A"),
    PauseCase("SS3 key with a parameter (Shift+F1)", b"\x1bO2P"),
    PauseCase("CSI sequence longer than 16 bytes", b"\x1b[" + b"1;" * 20 + b"2~"),
    PauseCase("Alt+letter", b"\x1bx"),
    PauseCase("Alt+arrow key, Esc-prefixed", b"\x1b\x1b[A"),
    PauseCase("Alt+accented letter", "\x1bà".encode()),
    PauseCase("Ctrl+S", b"\x13"),
    PauseCase("Ctrl+Q", b"\x11"),
    PauseCase("Ctrl+V", b"\x16"),
    PauseCase("Ctrl+D, a key here, not the end of input", b"\x04"),
    # The wait for the rest of a key is brief: x 150 ms after Esc is a key of its own, left
    # for the shell, which reads it without echo so that it shows nowhere else.
    PauseCase("Esc, then x 150 ms later", [b"\x1b", 0.15, b"x"], left="x", setup="stty -echo"),
    PauseCase("keys typed before the pause are discarded", b"k", typed_ahead=b"zz"),
    PauseCase("keys typed at once: the first ends the pause", b"abc", left="bc"),
    PauseCase("eight letters at once: seven left", b"abcdefgh", left="bcdefgh"),
    PauseCase("keys put back as typed, under stty inlcr", b"ab\ncd", left="bcd", setup="stty inlcr"),
    # Linux maps capitals to small letters only with IEXTEN on, as the shell's settings have it
    # and the pause's do not: the bytes given back get the mapping they would have had.
    PauseCase("capitals put back as typed, under stty iuclc", b"ABC", left="bc", setup="stty iuclc"),
    # Where putting back is forbidden, only what the pause looked ahead at is lost.
    PauseCase("eight letters at once, putting back forbidden", b"abcdefgh", left="cdefgh", denied=True),
    PauseCase("accented letter, then letters, putting back forbidden", "e\u0301xyz".encode(), left="yz",
              denied=True),
    PauseCase("arrow key, then letters, putting back forbidden", b"\x1b[Ayz", left="yz", denied=True),
    PauseCase("letter, a truncated character and letters, putting back forbidden", b"a\xe2xyz", left="yz",
              denied=True),
    # Under stty -icrnl Enter arrives as CR, and LF may follow it; nothing extends LF. CR still
    # ends a line for the program's reads of the values, as its end-of-line character.
    PauseCase("CR LF, then letters, putting back forbidden", b"\r\nxyz\n", left="xyz",
              setup="stty -icrnl eol '^M'", denied=True),
    # Another user's terminal cannot be opened afresh, so the pause reads standard input in a
    # mode whose reads return at once.
    PauseCase("another user's terminal: letters at once", b"kabc", left="abc", other_user=True),
    PauseCase("another user's terminal: arrow key in two writes 20 ms apart", [b"\x1b[", 0.02, b"A"],
              other_user=True),
    PauseCase("another user's terminal: mouse report", b"\x1b[M !!", None, other_user=True),
    PauseCase("another user's terminal: Ctrl+C", b"\x03", 128 + signal.SIGINT, other_user=True),
    # What arrives while the pause puts back goes behind what it puts back.
    PauseCase("x and 200 bytes, then 50 more 0.1 ms later", [b"x" + LINE[:200], 0.0001, LINE[200:250]],
              left=LINE[:250].decode(), slack=GATHER_LATE),
    PauseCase("x and 30 bytes, then 20 more 0.1 ms later", [b"x" + LINE[:30], 0.0001, LINE[30:50]],
              left=LINE[:50].decode(), slack=GATHER_LATE),
    # Keys that a report or a reply could begin or resemble.
    PauseCase("Shift+F3, shaped as a cursor position report", b"\x1b[1;2R"),
    PauseCase("rxvt's Shift+Delete, then a letter", b"\x1b[3$x", left="x"),
    PauseCase("rxvt's Ctrl+Shift+F11, then a letter", b"\x1b[23$k", left="k"),
    PauseCase("rxvt's Shift+Insert, then y", b"\x1b[2$y", left="y"),
    PauseCase("Alt+P, which begins a DCS string", b"\x1bP"),
    PauseCase("Alt+], which begins an OSC string", b"\x1b]"),
    PauseCase("Alt+(, which begins a character set's designation", b"\x1b("),
    # Mouse and focus reports and terminal replies: no key sent them, so the pause drops
    # each whole and waits on.
    PauseCase("mouse report, X10 encoding", b"\x1b[M !!", None),
    PauseCase("mouse report, X10 encoding, far corner", b"\x1b[M\x20\xff\xc3", None),
    PauseCase("mouse report, X10 encoding, column past 223 as NUL", b"\x1b[M \x00!", None),
    PauseCase("mouse press and release 100 ms apart, X10 encoding",
              [b"\x1b[M !!", 0.1, b"\x1b[M#!!"], None),
    PauseCase("mouse press and release 100 ms apart, SGR encoding",
              [b"\x1b[<0;120;45M", 0.1, b"\x1b[<0;120;45m"], None),
    PauseCase("mouse wheel and motion, SGR encoding", b"\x1b[<64;10;5M\x1b[<35;11;5M", None),
    PauseCase("mouse report, urxvt encoding", b"\x1b[32;120;45M", None),
    PauseCase("mouse report, UTF-8 coordinates, column 100", b"\x1b[M \xc2\x85!", None),
    PauseCase("mouse report, UTF-8 coordinates, column 1000 and row 300",
              b"\x1b[M " + chr(1033).encode() + chr(333).encode(), None),
    PauseCase("focus out and in", [b"\x1b[O", 0.1, b"\x1b[I"], None),
    PauseCase("colour reply, OSC 11 ended by ST", b"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", None),
    PauseCase("colour reply, OSC 11 ended by BEL", b"\x1b]11;rgb:ffff/ffff/ffff\x07", None),
    PauseCase("DECRQSS reply", b"\x1bP1$r0m\x1b\\", None),
    PauseCase("character set designation, ESC ( B", b"\x1b(B", None),
    PauseCase("device attributes replies", b"\x1b[?64;1;2c\x1b[>41;320;0c", None),
    PauseCase("cursor position report", b"\x1b[24;80R", None),
    PauseCase("DECRQM reply", b"\x1b[?2004;2$y", None),
    PauseCase("DECRQM reply whose y comes in the next write", [b"\x1b[?2004;2$", 0.02, b"y"], None),
    PauseCase("device attributes reply split after its marker", [b"\x1b[?", 0.02, b"64;1;2c"], None),
    PauseCase("mouse report, UTF-8 coordinates, split inside a field", [b"\x1b[M \xc2", 0.02, b"\x85!"], None),
    PauseCase("mouse press, X10 encoding, column 165 and row 101",
              b"\x1b[M \xc5\x85", None),
    PauseCase("mouse press and release at once, X10 encoding, column 165 and row 101",
              b"\x1b[M \xc5\x85\x1b[M#\xc5\x85", None),
    PauseCase("mouse press and release 100 ms apart, X10 encoding, column 191 and row 159",
              [b"\x1b[M \xdf\xbf", 0.1, b"\x1b[M#\xdf\xbf"], None),
    # A column that reads as a UTF-8 lead byte does not make the report wait for a third field.
    PauseCase("mouse press, X10 encoding, column 165 and row 101, then a key 10 ms later",
              [b"\x1b[M \xc5\x85", 0.01, b"k"]),
    PauseCase("clipboard reply of 70 kB, OSC 52", b"\x1b]52;c;" + base64.b64encode(bytes(range(256)) * 205) + b"\x07",
              None),
    PauseCase("8-bit OSC reply in ISO-8859-1", b"\x9d11;rgb:0/0/0\x9c", None, locale=LATIN1),
    # Pastes.
    PauseCase("bracketed paste of 2 kB", b"\x1b[200~" + PASTE[:2048] + b"\x1b[201~"),
    # A terminal may stop within a paste until the next key event; what it sent is still one paste.
    PauseCase("bracketed paste that stops for 2 s, then ends",
              [b"\x1b[200~" + PASTE[:300], 2.0, PASTE[300:600] + b"\x1b[201~"]),
    PauseCase("bracketed paste in two pieces 80 ms apart",
              [b"\x1b[200~" + PASTE[:300], 0.08, PASTE[300:600] + b"\x1b[201~"]),
    # mlterm brackets every few kB apart, with gaps under load past 150 ms between them; the
    # pause waits at least 200 ms after a paste's end, so that none of them reaches the shell.
    # Here and below the shell does not echo, so that what reaches it shows only in its read.
    PauseCase("paste in three bracketed pieces 150 ms apart",
              [step for n in range(3) for step in (0.15, PASTE_START + PASTE[300 * n:300 * n + 300] + PASTE_END)][1:],
              setup="stty -echo", slack=0.04),
    PauseCase("paste of 40 kB in ten bracketed pieces, written 5 ms apart",
              [step for _ in range(10) for step in (b"\x1b[200~" + (PASTE * 2)[:4000] + b"\x1b[201~", 0.005)]),
    PauseCase("bracketed paste, then a letter", b"\x1b[200~" + PASTE[:100] + b"\x1b[201~z", left="z"),
    PauseCase("bracketed paste, then an arrow key, putting back forbidden",
              b"\x1b[200~" + PASTE[:100] + b"\x1b[201~\x1b[Ayz", left="yz", denied=True),
    # Characters: a whole user-perceived character, as an input method sends it.
    PauseCase("accented letter", "à".encode()),
    PauseCase("character of four bytes", "😀".encode()),
    PauseCase("letter and combining accent, then a letter", "e\u0301x".encode(), left="x"),
    PauseCase("flag, then another flag", "🇮🇹🇫🇷".encode(), left="🇫🇷"),
    PauseCase("emoji with a skin tone", "👍🏽".encode()),
    PauseCase("family joined by ZWJ", "👨\u200d👩\u200d👧".encode()),
    PauseCase("heart with VS16", "❤\ufe0f".encode()),
    PauseCase("Indic syllable with a vowel sign", "कि".encode()),
    PauseCase("emoji with 14 accents, ZWJ and an emoji, then a letter",
              ("😀" + "\u0300" * 14 + "\u200d😀x").encode(), left="x"),
    PauseCase("letter with 40 combining marks", ("z" + "\u0336\u0301" * 20).encode()),
    PauseCase("letter with 150 combining marks, 301 bytes, then a letter", ("z" + "\u0336" * 150 + "x").encode(),
              left="x"),
    # A character is taken whole up to 512 bytes, and a longer one cut before the code point
    # that would take it past them.
    PauseCase("character of exactly 512 bytes, then a letter", ("à" + "\u0336" * 255 + "x").encode(), left="x"),
    PauseCase("character of 514 bytes, then a letter: cut at 512", ("à" + "\u0336" * 256 + "x").encode(),
              left="\u0336x"),
    PauseCase("Indic conjunct, whole from Unicode 15.1 on", "क्षि".encode(),
              left=lambda command: "षि" if unicode_version(scan_events(command))[:2] < (15, 1) else ""),
    # Ill-formed UTF-8 ends the pause with its first maximal subpart, and the rest stays.
    PauseCase("malformed UTF-8: f5 80 80 80, four ill-formed bytes", b"\xf5\x80\x80\x80", left="\ufffd" * 3),
    PauseCase("malformed UTF-8: c0 af, two ill-formed bytes", b"\xc0\xaf", left="\ufffd"),
    PauseCase("malformed UTF-8: e0 80, a second byte out of its lead's range", b"\xe0\x80", left="\ufffd"),
    PauseCase("malformed UTF-8: a lead byte, then a letter", b"\xe2x", left="x"),
    # A terminal that is not UTF-8 sends 8-bit introducers, and a byte for each character.
    PauseCase("8-bit CSI key in ISO-8859-1", b"\x9bA", locale=LATIN1),
    PauseCase("8-bit SS3 key in ISO-8859-1", b"\x8fP", locale=LATIN1),
    PauseCase("two letters at once in ISO-8859-1", b"\xe9\xa9", left="\ufffd", locale=LATIN1),
] + [
    PauseCase(f"{name} under {locale if '=' in locale else 'LC_ALL=' + locale}", text.encode(), locale=locale)
    for locale in UTF8_LOCALES for name, text in [("accented letter", "é"), ("letter and combining accent", "e\u0301")]
] + [
    # Signals.
    PauseCase("Ctrl+C", b"\x03", 128 + signal.SIGINT),
    PauseCase("Ctrl+\\", b"\x1c", 128 + signal.SIGQUIT),
    PauseCase("Ctrl+C behind an open paste of 20 kB", LONG_OPEN_PASTE + [b"\x03"], 128 + signal.SIGINT),
    PauseCase("Ctrl+\\ behind an open paste of 20 kB", LONG_OPEN_PASTE + [b"\x1c"], 128 + signal.SIGQUIT),
    PauseCase("Ctrl+C 1.5 s into an open paste", LONG_OPEN_PASTE + [1.5, b"\x03"], 128 + signal.SIGINT),
    # Pressed right after a paste began, with the rest of it still coming: the rest is dropped
    # as it comes, up to its end, or a bounded silence where the end never comes.
    PauseCase("Ctrl+C right after a paste began, the rest still coming up to its end",
              [PASTE_START + PASTE[:300], 0.01, b"\x03"] + PASTE_REST + [PASTE_END], 128 + signal.SIGINT,
              setup="stty -echo"),
    PauseCase("Ctrl+\\ right after a paste began, the rest still coming up to its end",
              [PASTE_START + PASTE[:300], 0.01, b"\x1c"] + PASTE_REST + [PASTE_END], 128 + signal.SIGQUIT,
              setup="stty -echo"),
    # As st and mlterm bracket each piece of a paste, Ctrl+C comes between two, and the
    # terminal's flush at the key may take the next one's start and leave its rest bare.
    PauseCase("Ctrl+C between two bracketed pieces, its flush taking the next one's start",
              [PASTE_START + PASTE[:300] + PASTE_END, 0.05,
               PASTE_START + PASTE[300:310] + b"\x03" + PASTE[310:1300] + PASTE_END, 0.02,
               PASTE_START + PASTE[1300:2300] + PASTE_END], 128 + signal.SIGINT, setup="stty -echo"),
    PauseCase("Ctrl+C right after a paste began, the rest still coming, its end never",
              [PASTE_START + PASTE[:300], 0.01, b"\x03"] + PASTE_REST, 128 + signal.SIGINT, setup="stty -echo",
              within=5.0),
    PauseCase("SIGTERM", signal.SIGTERM, 128 + signal.SIGTERM),
    PauseCase("SIGHUP", signal.SIGHUP, 128 + signal.SIGHUP),
    PauseCase("SIGQUIT", signal.SIGQUIT, 128 + signal.SIGQUIT),
    PauseCase("SIGPIPE", signal.SIGPIPE, 128 + signal.SIGPIPE),
    PauseCase("SIGUSR1", signal.SIGUSR1, 128 + signal.SIGUSR1),
    PauseCase("SIGALRM", signal.SIGALRM, 128 + signal.SIGALRM),
    PauseCase("SIGCONT with no stop, then SIGTERM", [signal.SIGCONT, 0.1, signal.SIGTERM],
              128 + signal.SIGTERM),
    # A wait's deadline does not move for a signal: the pause ends 50 ms after the Esc, well
    # before the signals stop.
    PauseCase("Esc alone, then SIGCONT every 30 ms for 1 s",
              [b"\x1b"] + [step for _ in range(33) for step in (0.03, signal.SIGCONT)], within=0.4),
    # As shells and supervisors send it: it continues nothing, so the pause gathers on.
    PauseCase("abcdef, then SIGCONT with no stop 10 ms later", [b"abcdef", 0.01, signal.SIGCONT], left="bcdef"),
    PauseCase("SIGINT ignored at start stays ignored", signal.SIGINT, None, setup="trap '' INT"),
    PauseCase("SIGTERM ignored at start stays ignored", signal.SIGTERM, None, setup="trap '' TERM"),
]
if hasattr(signal, "SIGRTMIN"):
    PAUSE_CASES.append(PauseCase("real-time signal", signal.SIGRTMIN, 128 + signal.SIGRTMIN))


def locale_env(locale):
    """The environment for a locale: LC_ALL names it, or VARIABLE=NAME sets that variable
    alone, as where only LANG is set."""
    variable, _, name = locale.rpartition("=")
    if not variable:
        return dict(ENV, LC_ALL=locale)
    env = {key: value for key, value in ENV.items() if key not in ("LC_ALL", "LC_CTYPE", "LANG")}
    return dict(env, **{variable: name})


class ShellSession(Terminal):
    """The program under the reporting shell."""

    def __init__(self, command, setup=SHARED_GROUP, run=PROGRAM, resume="", locale=None,
                 first=re.escape(prompts(1, 1)), shell=SHELL):
        script = REPORTING_SHELL.format(setup=setup, run=run, resume=resume)
        env = locale_env(locale) if locale else None
        super().__init__([shell, "-c", script, "sh"] + command, "posix", env)
        self.settle(r"before=[^\n]*\n" + first, "the program starts")
        self.stty = re.match(r"before=([^\n]*)\n", self.screen()).group(1)

    def to_pause(self, typed_ahead=b""):
        self.send(b"x\r" + typed_ahead)
        self.settle(r".*" + re.escape(prompts(2, FIELDS) + POSIX_PAUSE), "the pause waits")

    def stopped(self, what, shown=".*", status=STOPPED_STATUS, own_line=True):
        """Stops the program with Ctrl+Z and checks the settings while it was stopped,
        once the screen shows what the shell prints next, and that the message's line was
        ended, where own_line says that the program printed it at the terminal."""
        self.send(b"\x1a")
        self.settle(rf".*stopped={status} while=[^\n]*\n" + shown, what)
        # As an ending does, a stop ends the message's line before the shell prints.
        after = self.screen().partition(POSIX_PAUSE)[2][:12]
        if own_line:
            check(after.startswith("\n"), "what follows the pause's message at the stop", "a line end",
                  after)
        stopped = re.search(r"while=([^\n]*)", self.screen()).group(1)
        check(stopped == self.stty, "terminal settings while stopped", self.stty, stopped)

    def ends(self, status, settings=None, left=""):
        """Checks how the program ended, the settings given back, and what the shell's next
        read gets."""
        settings = settings or self.stty
        # Bytes that arrive once the program has ended, as on a loaded machine, show as the
        # terminal echoes them, wherever the shell's own lines are by then.
        self.settle(r".*status=\d+\nafter=[^\n]*\n.*", "the shell reports")
        text = self.screen()
        check(f"status={status}\n" in text, "how the program ended", f"status={status}",
              re.search(r"status=\d+", text).group(0))
        check(f"after={settings}\n" in text, "terminal settings given back", settings,
              re.search(r"after=([^\n]*)", text).group(1))
        # Unless what the event left already holds a line end.
        if "\nleft=[" not in text:
            self.send(b"\r")
        self.settle(r".*left=\[[^\n]*\]\n", "the shell reads the next line")
        check(self.screen().endswith(f"left=[{left}]\n"), "bytes left for the shell", f"left=[{left}]",
              self.screen()[-40:])
        status = self.finish()
        check(status == 0, "the shell's status", 0, status)

def big_endian(program):
    with open(program, "rb") as elf:
        return elf.read(6)[5] == 2      # EI_DATA: ELFDATA2MSB


def skip_unless_put_back_works(command):
    qemu = emulator(command)
    if qemu and big_endian(command[-1]):
        raise Skip(f"under {qemu}: qemu-user reads TIOCSTI's argument as an int, not the byte it points "
                   "to, so for a big-endian program it puts back another byte than the one given")


def as_other_user(command):
    """The command run as another user than the terminal's, who may use the terminal open on
    its standard input but not open it afresh."""
    if os.geteuid() != 0:
        raise Skip("needs root, to run the program as another user than the terminal's")
    if shutil.which("setpriv") is None:
        raise Skip("needs setpriv (the Debian package util-linux)")
    prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    # An emulator reads the program as nobody, which a checkout in a folder of root's alone
    # does not let it do.
    qemu = emulator(command)
    if qemu and subprocess.run(prefix + ["test", "-r", command[-1]], capture_output=True).returncode != 0:
        raise Skip(f"under {qemu}: nobody cannot read {command[-1]}")
    return prefix + command


def denying_tiocsti(command):
    """The command run so that the program may not put bytes back into its terminal."""
    launcher = os.environ.get("ELEMENT_ENTRY_DENY_TIOCSTI")
    if not launcher:
        raise Skip("needs the deny-tiocsti launcher, which the build makes on Linux")
    qemu = emulator(command)
    if qemu:
        raise Skip(f"under {qemu}: qemu-user answers a TIOCSTI with a null pointer itself, so "
                   "the program cannot ask the kernel whether it may put bytes back")
    return [launcher] + command


def run_pause(command, case):
    qemu = emulator(command)
    if qemu and hasattr(signal, "SIGRTMIN") and case.action in range(signal.SIGRTMIN, signal.SIGRTMAX + 1):
        raise Skip(f"under {qemu}: qemu-user keeps the host's SIGRTMIN for itself and moves the "
                   "program's real-time signals up by one, so this one never reaches the program")
    if case.left:
        skip_unless_put_back_works(command)
    if case.denied:
        command = denying_tiocsti(command)
    if case.other_user:
        command = as_other_user(command)
    return rerun_when_late(lambda retry: run_pause_once(command, case, retry))


def rerun_when_late(run):
    """Runs a timed case, and again where its bytes came later than its gaps allow, as on a
    loaded machine, since then its failure proves nothing; any other failure stands."""
    for runs in range(1, RUNS_WHEN_LATE + 1):
        try:
            run(runs < RUNS_WHEN_LATE)
        except Late:
            continue
        return Rerun(f"passed only on run {runs}, its earlier runs' bytes late") if runs > 1 else None


class Late(Exception):
    pass


def run_pause_once(command, case, retry=True):
    with ShellSession(command, setup=SHARED_GROUP + "\n" + case.setup, locale=case.locale) as term:
        term.to_pause(case.typed_ahead)
        ended = None
        with Arrivals(term, case.slack) as arrivals:
            begun = time.monotonic()
            try:
                for step in case.action if isinstance(case.action, list) else [case.action]:
                    if isinstance(step, bytes):
                        arrivals.send(step)
                    elif isinstance(step, float):
                        arrivals.sleep(step)
                    else:
                        os.killpg(term.child.pid, step)
                    if ended is None and arrivals.readers and not any(map(running, arrivals.readers)):
                        ended = time.monotonic()
            except Failure:
                # A program that ended too soon stops reading what follows.
                if retry and arrivals.late():
                    raise Late() from None
                raise
            late = arrivals.late()
        try:
            if case.within is not None:
                # Looked for past the bound, so that a failure says how late it came.
                while ended is None and time.monotonic() < begun + TIMEOUT:
                    time.sleep(0.005)
                    if not any(map(running, arrivals.readers)):
                        ended = time.monotonic()
                check(ended is not None and ended - begun <= case.within,
                      "how soon the program ended after the case began", f"within {case.within} s",
                      f"after {ended - begun:.2f} s" if ended else f"still running after {TIMEOUT} s")
            finish_pause_case(term, case, command, case.status)
        except Failure:
            if late and retry:
                raise Late() from None
            raise


def finish_pause_case(term, case, command, status):
    if status is None:
        # An ignored signal, or what no key sent, must leave the pause waiting for its key.
        term.settle(r".*" + re.escape(POSIX_PAUSE), "the pause still waits", waiting=True)
        term.send(b"k")
        status = 0
    term.ends(status, left=case.left(command) if callable(case.left) else case.left)
    # However it ends, the pause ends its line, so that the shell's output starts a new one.
    after = term.screen().partition(POSIX_PAUSE)[2][:12]
    check(after.startswith("\n"), "what follows the pause's message", "a line end", after)


def run_settings_changed_while_stopped(command):
    # The user may change the settings while the program is stopped; those are the
    # ones to give back in the end.
    with ShellSession(command, setup="set -m", resume=STOPPED + '; stty -echoctl; '
                      'echo "changed=$(stty -g)"; fg >/dev/null') as term:
        term.to_pause()
        term.in_key_mode("at the pause")
        term.stopped("the pause waits again after fg", r"changed=[^\n]*\n" + re.escape(POSIX_PAUSE))
        changed = re.search(r"changed=([^\n]*)", term.screen()).group(1)
        check(changed != term.stty, "stty -echoctl changed the settings", "a change", changed)
        term.in_key_mode("at the pause again")
        term.send(b"k")
        term.ends(0, changed)


def run_background_then_foreground(command):
    # In the background the pause may not take the terminal; back in the foreground it must.
    with ShellSession(command, setup="set -m",
                      resume=STOPPED + "; bg >/dev/null; fg >/dev/null") as term:
        term.to_pause()
        term.stopped("the pause waits again after bg and fg", re.escape(POSIX_PAUSE))
        term.in_key_mode("at the pause again")
        # A key of several bytes, which must still be read whole after the stops.
        term.send(b"\x1b[A")
        term.ends(0)


def run_killed_while_stopped(command):
    # As bash's kill does for a stopped job, the shell continues it after SIGTERM: it must
    # end at once, without touching the terminal that it gave back when it stopped. The
    # shell learns of the job's end, or of a new stop, while it sleeps.
    with ShellSession(command, setup="set -m",
                      resume=STOPPED + "; kill %1; kill -CONT %1; sleep 1; wait %1") as term:
        term.to_pause()
        term.stopped("the shell kills the stopped program")
        term.ends(128 + signal.SIGTERM)


def run_reader_gone_at_fg(command):
    # head takes the prompts and the message, then leaves; continued, the program finds
    # its output's reader gone and must end by SIGPIPE with the terminal given back.
    shown = len((prompts() + POSIX_PAUSE).encode())
    with ShellSession(command, setup="set -m", run=f'{PROGRAM} | head -c {shown}',
                      resume=STOPPED + "; fg >/dev/null") as term:
        term.to_pause()
        # A pipeline's status is its last command's, here head's. The message is not asked
        # again where no screen shows it, so the key's line end is what finds the reader gone.
        term.stopped("the shell continues the program", status=0, own_line=False)
        term.send(b"k")
        term.ends(0)


def run_background_job(command):
    # A job that reaches the pause in the background, where it cannot read the values
    # either, must leave the terminal and the shell's typed-ahead line alone, stopped until
    # fg, and then take the terminal and wait for its key.
    with ShellSession(command, setup="set -m\ntrap '' TTIN", run='{ sleep 2; exec "$@"; } </dev/tty &',
                      resume='sleep 3; echo "during=$(stty -g)"; IFS= read -r typed; '
                      'echo "typed=[$typed]"; fg >/dev/null', first="") as term:
        term.send(b"hello\r")
        term.settle(r".*during=[^\n]*\n.*", "the shell looks while the job waits in the background")
        during = re.search(r"during=([^\n]*)", term.screen()).group(1)
        check(during == term.stty, "terminal settings while the job waits", term.stty, during)
        term.settle(r".*typed=\[[^\n]*\]\n" + re.escape(POSIX_PAUSE), "the pause waits after fg")
        typed = re.search(r"typed=\[([^\n]*)\]", term.screen()).group(1)
        check(typed == "hello", "the shell's typed-ahead line", "hello", typed)
        term.in_key_mode("at the pause after fg")
        term.send(b"\x1b[A")
        term.ends(0)


def run_sigstop_bg_then_killed(command, change=True):
    # No handler sees SIGSTOP. Continued in the background, where SIGTERM ends it, the pause
    # gives back the user's settings where the terminal still has its own, which the shell's
    # prompt would have kept, and leaves alone any that the user set meanwhile.
    stty = "stty -echo -echoctl; " if change else ""
    with ShellSession(command, setup="set -m",
                      resume=f'echo "stopped=$?"; bg >/dev/null; {stty}'
                      'echo "changed=$(stty -g)"; kill %1; kill -CONT %1; sleep 1; wait %1') as term:
        term.to_pause()
        os.killpg(foreground(term), signal.SIGSTOP)
        term.settle(rf".*stopped={128 + signal.SIGSTOP}\n.*changed=[^\n]*\n.*", "the shell's settings")
        changed = re.search(r"changed=([^\n]*)", term.screen()).group(1)
        term.ends(128 + signal.SIGTERM, changed if change else None)


def foreground(term):
    """The program's process group, leading the terminal's foreground at the pause."""
    group = term.foreground()
    check(group is not None, "the terminal's foreground process group", "the program's", "none")
    return group


def in_wait(pid):
    """Whether the program is blocked in a system call, as it is while it waits for the
    next byte. Linux shows a blocked system call's number and arguments in /proc."""
    try:
        with open(f"/proc/{pid}/syscall") as call:
            fields = call.read().split()
    except (FileNotFoundError, ProcessLookupError):
        return False    # it has ended
    return len(fields) > 5


def paste_until_wait(term):
    """Begins a paste, and once the program has had time to read it, waits until it is seen
    waiting for the next byte; returns the program's process id, which leads the foreground
    group under a shell with job control."""
    pid = foreground(term)
    term.send(b"\x1b[200~x")
    time.sleep(0.01)
    end = time.monotonic() + 1
    while time.monotonic() < end and not in_wait(pid):
        pass
    return pid


def run_continued_during_paste(command):
    # A SIGCONT with no stop before it leaves the terminal as it was: the paste goes on,
    # and ends with its closing sequence, no byte of it left for the shell.
    with ShellSession(command, setup="set -m") as term:
        term.to_pause()
        os.kill(paste_until_wait(term), signal.SIGCONT)
        # Late enough for a pause that took the signal for the paste's end to have ended.
        time.sleep(0.015)
        term.send(b"yz\x1b[201~")
        term.ends(0)


def run_stop_and_fg(command, event=(), shell=SHELL, run=PROGRAM):
    # Ctrl+Z acts at once, also within an event that has begun (event: its first bytes, or a
    # function that sends them), and the stop drops that event, whatever runs the program:
    # the pause gives the terminal back and ends its line first, and after fg it holds the
    # terminal again and asks again, until a key ends it.
    with ShellSession(command, setup="set -m", run=run, resume=STOPPED + "; fg >/dev/null",
                      shell=shell) as term:
        term.to_pause()
        if callable(event):
            event(term)
        else:
            for piece in event:
                term.send(piece)
            time.sleep(0.005 if event else 0)
        term.stopped("the pause asks again after fg", re.escape(POSIX_PAUSE))
        term.in_key_mode("at the pause again")
        term.send(b"k")
        term.ends(0)
        check(term.screen().count(POSIX_PAUSE) == 2, "times the pause asked", 2,
              term.screen().count(POSIX_PAUSE))


# seconds: a bound for "ends at once" after a signal, never a measure.
ENDS_AT_ONCE = 3


def wait_ended(pid, what, seconds=ENDS_AT_ONCE):
    end = time.monotonic() + seconds
    while running(pid) and time.monotonic() < end:
        time.sleep(0.01)
    check(not running(pid), what, f"ended within {seconds} s", "still running")


# With its output blocked, the pause is made to write: its line end after a key, or its message
# again after Ctrl+Z and fg.
BLOCKED_WRITES = [("a key", b"k"), ("Ctrl+Z and fg", b"\x1a")]
BLOCKED_ENDINGS = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("SIGINT", signal.SIGINT),
                   ("a typed Ctrl+C", b"\x03")]


def run_blocked_output(command, write, ending):
    # The terminal's output suspended, as by Ctrl+S under ixon, a slow link or a reader that
    # stopped reading, the pause blocks in the write it must make; a signal must end it there
    # at once, the terminal given back, as any program blocked in a write ends. While the output
    # stays blocked it may not write its line end or end paste marking, so only the status and
    # the settings count.
    # The shell outlives a job that SIGINT or SIGQUIT ends, to report it, and the terminal
    # echoes nothing, so that a Ctrl+C typed once the settings are given back shows nowhere.
    with ShellSession(command, setup="set -m\ntrap : INT QUIT\nstty -echo",
                      resume="fg >/dev/null" if write == b"\x1a" else "") as term:
        term.to_pause()
        term.await_key_mode("at the pause")
        program = foreground(term)
        side = terminal_side_or_skip(term)
        try:
            termios.tcflow(side, termios.TCOOFF)
            term.send(write)
            time.sleep(0.5)
            check(running(program), "the program, its output blocked, waits to write", "running", "ended")
            if isinstance(ending, bytes):
                term.send(ending)
            else:
                os.kill(program, ending)
            wait_ended(program, "the program, its output blocked, after the signal")
        finally:
            termios.tcflow(side, termios.TCOON)
            os.close(side)
        term.ends(128 + (signal.SIGINT if isinstance(ending, bytes) else ending))


def flood_paste(term, stop):
    """Writes a paste's start, then its body as fast as the terminal takes it, until stop is
    set, never blocking, so that nothing of it is still to come once stop is set."""
    fd = term.child.child_fd
    term.child.send(PASTE_START)
    body, at = PASTE * 9, 0
    while not stop.is_set():
        try:
            at = (at + os.write(fd, body[at:at + 4096])) % 16384
        except BlockingIOError:
            time.sleep(0.0001)


def drain(side):
    """Empties the terminal's input, as often as the kernel refills it from what a writer
    left pending, until it stays empty."""
    quiet = 0
    while quiet < 3:
        termios.tcflush(side, termios.TCIFLUSH)
        time.sleep(0.02)
        buffer = bytearray(4)
        fcntl.ioctl(side, termios.FIONREAD, buffer)
        quiet = quiet + 1 if not any(buffer) else 0


def run_sigstop_and_bg_within_paste(command):
    # SIGSTOP, which no handler sees, while the pause reads a long paste, then bg: in the
    # background its reads fail, which is no hang-up. It must leave the terminal's settings as
    # the stop left them, wait to be brought back, and after fg ask again, the cut paste dropped,
    # until a key ends it. The paste stops just after the stop, bytes of it still queued; while
    # the job is in the background the test empties the terminal's input, since the kernel
    # refills its queue after a flush from what it holds beyond, which no program can drop.
    with ShellSession(command, setup="set -m",
                      resume='echo "stopped=$? while=$(stty -g)"; bg >/dev/null; sleep 0.5; '
                      'echo "during=$(stty -g)"; sleep 1; fg >/dev/null') as term:
        term.to_pause()
        term.await_key_mode("at the pause")
        program = foreground(term)
        side = terminal_side_or_skip(term)
        stop = threading.Event()
        os.set_blocking(term.child.child_fd, False)
        writer = threading.Thread(target=flood_paste, args=(term, stop))
        writer.start()
        try:
            time.sleep(0.05)
            os.killpg(program, signal.SIGSTOP)
            stop.set()
            writer.join()
            os.set_blocking(term.child.child_fd, True)
            term.settle(r".*stopped=\d+ while=[^\n]*\n.*during=[^\n]*\n.*", "the shell looks while in the background")
            check(running(program), "the program in the background", "waiting to be brought back", "ended")
            drain(side)
        finally:
            stop.set()
            writer.join()
            os.set_blocking(term.child.child_fd, True)
            os.close(side)
        stopped, held = re.search(r"stopped=(\d+) while=([^\n]*)", term.screen()).groups()
        check(stopped == str(128 + signal.SIGSTOP), "how the job stopped", 128 + signal.SIGSTOP, stopped)
        during = re.search(r"during=([^\n]*)", term.screen()).group(1)
        check(during == held, "terminal settings while the job ran in the background", held, during)
        term.settle(r".*during=[^\n]*\n" + re.escape(POSIX_PAUSE), "the pause asks again after fg", waiting=True)
        term.in_key_mode("at the pause again")
        term.send(b"k")
        term.ends(0)


QUESTION = b"\x1b[c"
REPLY = b"\x1b[?62;c"


def run_cut_paste_rest(command, held_back, retry=True):
    # Ctrl+C right after a paste began. Where the terminal holds the rest back, as mlterm does
    # once its reader falls behind, sending a piece only with something else, a reply or the
    # user's next key (here 2 s on), the pause asks for it once the paste has been silent a
    # while, and drops it as it comes; where the rest keeps coming, 5 ms apart, the pause asks
    # nothing meanwhile, since a question slows a terminal such as st. Either way none of the
    # paste reaches the shell.
    pieces = [PASTE[n:n + 500] for n in range(300, 2300, 500)]
    pieces[-1] += PASTE_END
    # A terminal that marks pastes, since the pause asks only such a one.
    with ShellSession(command, setup=SHARED_GROUP + "\nstty -echo\nexport TERM=xterm") as term:
        term.send(b"x\r")
        term.settle(r".*" + re.escape(prompts(2, FIELDS) + "\x1b[?2004h" + POSIX_PAUSE), "the pause waits")
        term.await_key_mode("at the pause")
        start = len(term.raw)
        term.send(PASTE_START + PASTE[:300])
        term.read_for(0.01)
        term.send(b"\x03")
        if held_back:
            answered, end = 0, time.monotonic() + 2
            while time.monotonic() < end and b"status=" not in term.raw[start:]:
                term.read_for(0.005)
                while answered < term.raw[start:].count(QUESTION):
                    answered += 1
                    term.send((pieces.pop(0) if pieces else b"") + REPLY)
            term.send(b"".join(pieces))
        else:
            with Arrivals(term, 0.1 - 0.005) as arrivals:
                for piece in pieces:
                    arrivals.sleep(0.005)
                    arrivals.send(piece)
                late = arrivals.late()
        term.ends(128 + signal.SIGINT)
        if not held_back:
            asked = term.raw[start:].count(QUESTION)
            if asked != 1 and late and retry:
                raise Late()
            check(asked == 1, "questions to the terminal: none while the paste came, one once it stopped", 1, asked)


# Typed 2 ms apart, the first with the key, and kill -TSTP 12 ms after the key: the pause then
# holds seven of them.
GIVEN_BACK = b"abcdefghijklmnopqrst"


def run_stop_while_giving_back(command, retry):
    # A stop while the pause gathers what follows its key, to give it back: it stops with the
    # terminal given back, and once continued gives back every byte all the same, in order.
    # The stop must come after the pause read its key, or the case proves nothing.
    with ShellSession(command, setup="set -m\nstty -echo", resume=STOPPED + "; fg >/dev/null") as term:
        term.to_pause()
        term.await_key_mode("at the pause")
        program = foreground(term)
        late = False
        # Its writes come 2 ms apart, so that a gap of 8 ms, which the pause's 10 ms gather
        # would see as more, is late.
        with Arrivals(term, 0.008 - 0.002) as arrivals:
            arrivals.send(b"k" + GIVEN_BACK[:1])
            start = arrivals.writes[0].done
            for n in range(1, len(GIVEN_BACK)):
                arrivals.sleep(start + 0.002 * n - time.monotonic())
                arrivals.send(GIVEN_BACK[n:n + 1])
                if n == 6:
                    arrivals.sleep(start + 0.012 - time.monotonic())
                    late = arrivals.late() or arrivals.consumed() - arrivals.base < 1
                    if not running(program):
                        if late and retry:
                            raise Late()
                        raise Failure("the program ended within 12 ms of its key, with more still coming")
                    os.kill(program, signal.SIGTSTP)
        try:
            term.settle(rf".*stopped={STOPPED_STATUS} while=[^\n]*\n.*", "the shell sees the stop")
            stopped = re.search(r"while=([^\n]*)", term.screen()).group(1)
            check(stopped == term.stty, "terminal settings while stopped", term.stty, stopped)
            term.ends(0, left=GIVEN_BACK.decode())
        except Failure:
            if late and retry:
                raise Late() from None
            raise


def run_stop_within_paste(command):
    # Ctrl+Z right after a paste began, with the rest of it still coming: the rest is dropped as
    # it comes, so that the shell, which reads a line while the program is stopped, gets only
    # what is typed then; after fg the pause asks again, until a key ends it.
    with ShellSession(command, setup="set -m\nstty -echo", resume=STOPPED + '; IFS= read -r during; '
                      'echo "during=[$during]"; fg >/dev/null') as term:
        term.to_pause()
        term.await_key_mode("at the pause")
        write_steps(term, [PASTE_START + PASTE[:300], 0.01, b"\x1a"] + PASTE_REST + [PASTE_END])
        term.settle(rf".*stopped={STOPPED_STATUS} while=[^\n]*\n.*", "the shell sees the stop")
        stopped = re.search(r"while=([^\n]*)", term.screen()).group(1)
        check(stopped == term.stty, "terminal settings while stopped", term.stty, stopped)
        term.send(b"typed\r")
        term.settle(r".*during=\[[^\n]*\]\n.*", "the shell reads while the program is stopped")
        during = re.search(r"during=\[([^\n]*)\]", term.screen()).group(1)
        check(during == "typed", "the shell's read while the program was stopped", "typed", during)
        term.settle(r".*during=[^\n]*\n" + re.escape(POSIX_PAUSE), "the pause asks again after fg", waiting=True)
        term.in_key_mode("at the pause again")
        term.send(b"k")
        term.ends(0)


def run_non_blocking_input(command, ending):
    # A parent may leave the terminal's open file non-blocking, and the program's standard
    # input shares it: each prompt must still wait for its value, the pause for its key, and
    # however the program ends it leaves the file as the parent left it.
    python = shlex.quote(sys.executable)
    blocking = python + " -c 'import os; os.set_blocking(0, {})'"
    run = (f"{blocking.format(False)}; {PROGRAM}; s=$?; "
           f"echo \"nonblocking=$({python} -c 'import os; print(int(not os.get_blocking(0)))')\"; "
           f"{blocking.format(True)}; (exit $s)")
    with ShellSession(command, run=run, first=".*") as term:
        transcript = ""
        for field in range(1, FIELDS + 2):
            transcript += prompts(field, field) if field <= FIELDS else POSIX_PAUSE
            where = f"prompt {field}" if field <= FIELDS else "the pause"
            term.settle(r"before=[^\n]*\n" + re.escape(transcript) + ".*", f"{where} shows")
            term.read_for(QUIET)
            shown = term.screen().partition("\n")[2]
            check(shown == transcript, f"{where} waits", transcript, shown)
            if field <= FIELDS:
                term.send(f"{field}\r")
                transcript += f"{field}\n"
        term.await_key_mode("at the pause")
        if ending == "key":
            term.send(b"k")
        else:
            os.killpg(term.child.pid, ending)
        term.settle(r".*nonblocking=\d\n.*", "the shell looks at the file")
        left = re.search(r"nonblocking=(\d)", term.screen()).group(1)
        check(left == "1", "standard input's file, non-blocking as the parent left it", "1", left)
        term.ends(0 if ending == "key" else 128 + ending)


# Keys that the terminal turns into signals, where they can reach only the wrapper, with the
# status that each must end the program with; Ctrl+Z, with no job control, must do nothing.
KEYS_NOT_OWN = [("Ctrl+C", b"\x03", 128 + signal.SIGINT), ("Ctrl+\\", b"\x1c", 128 + signal.SIGQUIT),
                ("Ctrl+Z", b"\x1a", None)]
SESSION_WRAPPERS = [("setsid -w", "setsid"), ("su -c as nobody", "su")]


def wrapped(command, wrapper):
    """The shell's command that runs the program in a session of its own, as setsid -w or su
    -c does it, or skips the case."""
    if shutil.which(wrapper) is None:
        raise Skip(f"needs {wrapper} (the Debian package util-linux)")
    if wrapper == "setsid":
        return f"setsid -w {PROGRAM}"
    if os.geteuid() != 0:
        raise Skip("needs root, to run the program as nobody through su")
    reach = subprocess.run(["su", "-s", "/bin/sh", "-c", f"test -x {shlex.quote(command[-1])}", "nobody"],
                           capture_output=True)
    if reach.returncode != 0:
        raise Skip(f"nobody cannot run {command[-1]}")
    return f"su -s /bin/sh -c {shlex.quote(shlex.join(command))} nobody"


def program_below(term, command):
    """The process below the session's shell that runs the command itself, not a wrapper."""
    wanted = [os.fsencode(part) for part in command]
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        for pid in descendants(term.child.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if cmdline.read().rstrip(b"\0").split(b"\0") == wanted:
                        return pid
            except OSError:
                continue
        time.sleep(0.01)
    raise Failure(f"no process below the shell runs {shlex.join(command)}")


def run_key_at_terminal_not_its_own(command, wrapper, key, status):
    # Under setsid -w or su -c the program leads a session of its own, whose controlling
    # terminal this one is not, so that the terminal's Ctrl+C and Ctrl+\ reach the wrapper
    # alone. The pause must act on them itself, as the terminal would: the program ends as by
    # that signal, the terminal given back, nothing of it left running. Ctrl+Z does what it
    # does without job control: nothing.
    with ShellSession(command, run=wrapped(command, wrapper)) as term:
        term.to_pause()
        term.await_key_mode("at the pause")
        program = program_below(term, command)
        try:
            term.send(key)
            if status is None:
                term.settle(r".*" + re.escape(POSIX_PAUSE), "the pause still waits", waiting=True)
                check(term.screen().count(POSIX_PAUSE) == 1, "times the pause asked", 1,
                      term.screen().count(POSIX_PAUSE))
                term.send(b"k")
            else:
                wait_ended(program, "the program after the key")
            term.ends(status or 0)
        finally:
            if running(program):
                os.kill(program, signal.SIGKILL)


# The first bytes of each kind of event that the pause waits to see the end of.
UNFINISHED_EVENTS = [
    ("an OSC reply", b"\x1b]11;rgb:"),
    ("a device attributes reply", b"\x1b[?64;1"),
    ("an X10 mouse report", b"\x1b[M "),
    ("a DCS reply", b"\x1bP1$r"),
    ("an SGR mouse report", b"\x1b[<0;12"),
]
# A script that runs the program, as make and scripts do, under the shell that stops it.
WRAPPERS = [(SHELL, "sh -c"), (shutil.which("bash") or "bash", "sh -c"), (SHELL, "bash -c")]
INTERACTIVE_SHELLS = [SHELL, shutil.which("bash") or "bash"]


def run_hang_up(command, shell):
    # Closing the terminal at the pause (a window, an ssh client, a tmux window) hangs it up
    # under an interactive shell: the program must die of SIGHUP soon, as any program at that
    # terminal does, rather than spin. It is reparented to this process once its shell has
    # died, so that its end can be seen.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    pid = status = None
    try:
        interactive = [shell, "--norc", "--noprofile", "-i"] if "bash" in shell else [shell, "-i"]
        with Terminal(interactive, "posix", dict(ENV, PS1="$ ", ENV="/dev/null")) as term:
            term.settle(r".*\$ ", f"{os.path.basename(shell)} prompts")
            term.send(shlex.join(command) + "\r")
            term.settle(r".*" + re.escape(prompts(1, 1)), "the program starts")
            term.send(b"x\r")
            term.settle(r".*" + re.escape(POSIX_PAUSE), "the pause waits")
            term.await_key_mode("at the pause")
            pid = foreground(term)
            term.child.ptyproc.fileobj.close()
            status = ended(pid, TIMEOUT / 4)
            if status == "reaped by its shell":
                return "ended at once, but its shell reaped it, so how it ended is not known"
            if status is None:
                used = cpu_seconds(pid)
                time.sleep(1)
                spin = cpu_seconds(pid) - used
                raise Failure(f"still running {TIMEOUT / 4:.0f} s after the hang-up, using {spin:.0%} "
                              "of a processor")
            check(status == -signal.SIGHUP, "how the program ended after the hang-up",
                  f"signal {int(signal.SIGHUP)}", status)
    finally:
        if pid is not None and status is None:
            os.killpg(pid, signal.SIGKILL)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)


PR_SET_CHILD_SUBREAPER = 36


def ended(pid, seconds):
    """How the process ended (minus its signal), once its shell has died and it is ours, or
    None if it still runs after seconds; "reaped by its shell" if the shell outlived it."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
        except ChildProcessError:
            if not os.path.exists(f"/proc/{pid}"):
                return "reaped by its shell"
        time.sleep(0.01)
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_stop_with_output_redirected(command):
    # Asking again after fg is for a screen: into a file the message goes once.
    with tempfile.NamedTemporaryFile() as out, \
            ShellSession(command, setup="set -m", run=f"{PROGRAM} >{shlex.quote(out.name)}",
                         resume=STOPPED + "; fg >/dev/null", first="") as term:
        term.send(b"x\r")
        term.await_key_mode("at the pause")
        term.stopped("the shell continues the program", own_line=False)
        term.await_key_mode("at the pause again")
        term.send(b"k")
        term.ends(0)
        written = open(out.name, "rb").read().decode()
        check(written == prompts() + POSIX_PAUSE + "\n", "the redirected output", prompts() + POSIX_PAUSE + "\n",
              written)


def run_write_only_input(command):
    # A terminal open for writing only cannot be read: the pause ends at once, as at the end
    # of input, and gives the terminal back as it was.
    with ShellSession(command, run=f"{PROGRAM} 0>/dev/tty", first=re.escape(prompts(1, 1)) + ".*") as term:
        term.ends(0)


def repeated(name, runs, case):
    """Runs a case many times, since a race shows only now and then, and counts the runs that
    fail."""
    def run(command):
        failed, reran = [], 0
        for attempt in range(runs):
            try:
                reran += isinstance(case(command), Rerun)
            except Failure as failure:
                failed.append(f"run {attempt + 1}: {failure}")
        check(not failed, f"{name}: runs that failed, of {runs}", 0, f"{len(failed)}: " + "\n".join(failed[:2]))
        return Rerun(f"{runs} runs, {reran} of them only on a rerun") if reran else f"{runs} runs"
    return run


def util_linux_script():
    if shutil.which("script") is None:
        return False
    done = subprocess.run(["script", "--version"], capture_output=True, text=True)
    return "util-linux" in done.stdout


def run_stop_in_orphaned_group(command, in_paste=False):
    # Under script, the program leads a session of its own whose parent is outside it, so
    # its process group is orphaned and Ctrl+Z cannot stop it: the pause goes on waiting,
    # with its message shown once. Inside a paste, the rest of the paste goes first, and
    # the pause waits on, for a key of its own.
    with Terminal(["script", "-q", "-c", shlex.join(command), "/dev/null"], "posix") as term:
        settle_on(term, prompts(1, 1), False, "prompt 1 waits")
        term.send("x\r")
        transcript = prompts(1, 1) + "x\n" + prompts(2, FIELDS)
        settle_on(term, transcript, True, "the pause waits")
        if in_paste:
            term.send(b"\x1b[200~" + PASTE[:300])
            time.sleep(0.01)
            term.send(b"\x1a")
            term.send(PASTE[300:3000] + b"\x1b[201~\x1b[200~" + PASTE[:9000] + b"\x1b[201~")
        else:
            term.send("\x1a")
        settle_on(term, transcript, True, "the pause still waits after Ctrl+Z")
        ends_on_key(term, transcript)


# A shell reads the lines that the pause leaves, all of them, after one key, each as it comes,
# up to a last line that the test sends once the shell has read all the others.
LINES_SHELL = r"""
out=$1; shift
stty -echo
"$@"
echo "status=$?"
sed -u '/fine$/q' > "$out"
echo "read=$(wc -l < "$out")"
"""
FLOOD = "".join(f"riga {n} di un'incollatura senza marcatori\n" for n in range(5000)).encode()
# A key and 1 kB of lines in one write, then 3.5 kB 20 ms later, while the pause gathers.
BURST_LINES = FLOOD.split(b"\n")
BURST = [b"a" + b"\n".join(BURST_LINES[:24]) + b"\n", 0.02, b"\n".join(BURST_LINES[24:109]) + b"\n"]
# A key and 5 kB of lines in pieces of 1 kB, 5 ms apart, as over a slow link: more than the
# terminal's queue takes, if the pause held all of it while it gathers. The key comes with the
# first piece, or the pause could end before any piece came.
PIECES_OF_LINES = [step for n in range(5) for step in
                   ((b"a" if n == 0 else b"") + b"".join(line + b"\n" for line in BURST_LINES[24 * n:24 * n + 24]),
                    0.005)][:-1]
# A key and 100 bytes, 3000 bytes 3 ms later and 1200 bytes 1 ms after that: 4.3 kB, more
# than the terminal's queue takes, while the pause gathers and hands back.
BURST_TEXT = FLOOD[:4299] + b"\n"
BURST_AT_KEY = [b"a" + BURST_TEXT[:100], 0.003, BURST_TEXT[100:3100], 0.001, BURST_TEXT[3100:]]
# Whether doc/pause.md promises that burst's order, not only its every byte.
BURST_AT_KEY_ORDERED = False
# What doc/pause.md says the pause may hold while it gathers what follows its key, and take
# in all to give back at once: a row at each edge sends a key and that much in one write, and
# the rest 3 ms later. Up to what it may take, the order is kept; beside what it holds, the
# terminal's queue takes the rest of its 4095 bytes with no byte lost, but ahead of it. The
# lines are 32 bytes, so that each part ends a line, which a shell reads only once it is whole.
HELD_WHILE_GATHERING = 1024
TAKEN_AT_MOST = 2 * HELD_WHILE_GATHERING
BURST_BESIDE_HELD = 4095 - HELD_WHILE_GATHERING


def lines_of(size, first=0):
    """Lines of 32 bytes, numbered from first, the last one shorter, that make size bytes."""
    text = b"".join(b"riga %04d di una prova a misura\n" % n for n in range(first, first + size // 32 + 1))
    return text[:size - 1] + b"\n"


ORDER_AT_EDGE = [b"a" + lines_of(HELD_WHILE_GATHERING), 0.003,
                 lines_of(TAKEN_AT_MOST - HELD_WHILE_GATHERING, HELD_WHILE_GATHERING // 32)]
BURST_AT_EDGE = [b"a" + lines_of(HELD_WHILE_GATHERING), 0.003,
                 lines_of(BURST_BESIDE_HELD, HELD_WHILE_GATHERING // 32)]
# seconds: how long the shell may take to read what the pause left, a bound for "readable".
READ_ALL = 5


def run_lines_after_key(command, writes, tries=1, ordered=True, from_line_end=False, gives_back_before=None):
    # Lines typed after a key, as unbracketed pastes come: the pause must take the key alone
    # and leave every line for the shell, readable without one more byte sent, in order where
    # ordered says so, else with no byte lost. The writes are bytes, the first of them the key,
    # and seconds between them. With from_line_end, what follows the first write waits until
    # the pause has ended its line, so that a gap is one as the pause sees it, however late a
    # loaded machine runs the program. With gives_back_before, the pause must have been seen to
    # give back all that followed the key in the first write before the write of that index
    # came, or the case is late: a burst then finds the queue as full as if both had come at
    # once.
    notes = [rerun_when_late(lambda retry: lines_once(command, writes, ordered, from_line_end, gives_back_before,
                                                      attempt, retry))
             for attempt in range(1, tries + 1)]
    return next((note for note in notes if note), None)


def lines_once(command, writes, ordered, from_line_end, gives_back_before, attempt, retry):
    typed = b"".join(step for step in writes if isinstance(step, bytes))[1:]
    with tempfile.NamedTemporaryFile() as out, \
            Terminal([SHELL, "-c", LINES_SHELL, "sh", out.name] + command, "posix") as term:
        term.settle(re.escape(prompts(1, 1)), "the program starts")
        term.send(b"x\r")
        term.settle(r".*" + re.escape(POSIX_PAUSE), "the pause waits")
        rest = writes
        if from_line_end:
            term.child.send(writes[0])
            term.settle(r".*" + re.escape(POSIX_PAUSE) + r"\n.*", f"try {attempt}: the pause ends its line")
            rest = writes[1:]
        with Arrivals(term, GATHER_LATE, send=term.child.send) as arrivals:
            arrivals.back_whole = len(writes[0]) - 1
            writer = threading.Thread(target=write_steps, args=(arrivals, rest))
            writer.start()
            try:
                term.settle(r".*status=\d+\n.*", f"try {attempt}: the program ends")
            finally:
                writer.join()
            late = arrivals.late() or (gives_back_before is not None and arrivals.gave_back_after(gives_back_before))
        try:
            check("status=0\n" in term.screen(), f"try {attempt}: how the program ended", "status=0",
                  re.search(r"status=\d+", term.screen()).group(0))
            # The shell must read every byte as it is, without one more sent to unstick it.
            end = time.monotonic() + READ_ALL
            while os.path.getsize(out.name) < len(typed) and time.monotonic() < end:
                term.read_for(0.01)
            read_alone = os.path.getsize(out.name)
            term.send(b"fine\n")
            term.settle(r".*read=\d+\n.*", f"try {attempt}: the shell reads the lines")
            got = open(out.name, "rb").read()
            typed += b"fine\n"
            first = next((n for n, (a, b) in enumerate(zip(got.split(b"\n"), typed.split(b"\n"))) if a != b),
                         None)
            if ordered:
                check(got == typed, f"try {attempt}: the lines the shell read, first wrong at line {first}",
                      escaped_tail(typed, first), escaped_tail(got, first))
            else:
                lines = typed.count(b"\n"), got.count(b"\n")
                check(sorted(got) == sorted(typed), f"try {attempt}: every byte typed reaches the shell",
                      f"{len(typed)} bytes in {lines[0]} lines", f"{len(got)} bytes in {lines[1]} lines")
            check(read_alone >= len(typed) - len(b"fine\n"),
                  f"try {attempt}: what the shell read before one more line came", f"{len(typed) - 5} bytes",
                  f"{read_alone} bytes, the rest only once another line came")
        except Failure:
            if late and retry:
                raise Late() from None
            raise


def write_steps(writer, writes):
    """Writes bytes and sleeps seconds, through a terminal or an Arrivals."""
    for step in writes:
        if isinstance(step, bytes):
            writer.send(step)
        else:
            (writer.sleep if isinstance(writer, Arrivals) else time.sleep)(step)


def escaped_tail(data, line):
    return b"\n".join(data.split(b"\n")[line or 0:(line or 0) + 3])


def run_key_as_message_shows(command):
    # A key sent the moment the message shows must end the pause: the flush that discards
    # keys typed before the pause comes before the message.
    for attempt in range(1, 201):
        with Terminal(command, "posix") as term:
            term.child.expect_exact("campo 1", timeout=TIMEOUT)
            term.send(b"1 2 3 4 5 6 7\r")
            term.child.expect_exact("campo 7", timeout=TIMEOUT)
            # Straight from the terminal, the key follows the message's first bytes at once.
            seen = term.child.buffer
            while b"Premere" not in seen:
                chunk = os.read(term.child.child_fd, 4096)
                check(chunk, f"run {attempt} of 200: the pause's message", POSIX_PAUSE, seen)
                seen += chunk
            os.write(term.child.child_fd, b"k")
            try:
                term.child.expect(pexpect.EOF, timeout=5)
            except pexpect.TIMEOUT:
                raise Failure(f"run {attempt} of 200: still waiting 5 s after the key") from None


# In tmux, which honours bracketed paste as terminals do, the shell reports what its next
# read gets in hexadecimal, so that a paste's brackets, which the pane would hide, show.
TMUX_SHELL = r"""
{setup}
{run}
{resume}
echo "status=$?"
IFS= read -r rest
echo "left=$(printf '%s' "$rest" | od -An -tx1 | tr -d ' \n')."
"""
PROBE = b"probe"


class TmuxSession:
    """The program under a shell in a pane of a tmux server of the case's own."""

    def __init__(self, command, setup=SHARED_GROUP, resume=""):
        if shutil.which("tmux") is None:
            if os.environ.get("ELEMENT_ENTRY_REQUIRE_TOOLS") == "1":
                raise Failure("tmux is missing (Debian: tmux), and ELEMENT_ENTRY_REQUIRE_TOOLS=1")
            raise Skip("needs tmux (Debian: tmux)")
        self.folder = tempfile.TemporaryDirectory()
        self.tmux = ["tmux", "-S", os.path.join(self.folder.name, "socket"), "-f", "/dev/null"]
        script = TMUX_SHELL.format(setup=setup, run=PROGRAM, resume=resume)
        self.run("new-session", "-d", "-x", "200", "-y", "50", SHELL, "-c", script, "sh", *command)
        self.run("set-option", "-g", "remain-on-exit", "on")
        self.settle(re.escape(prompts(1, 1)), "the program starts")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)
        self.folder.cleanup()

    def run(self, *arguments):
        done = subprocess.run(self.tmux + list(arguments), capture_output=True, env=dict(ENV, TERM="xterm"),
                              timeout=TIMEOUT)
        check(done.returncode == 0, f"tmux {arguments[0]}", "status 0", done.stderr)
        return done.stdout.decode("utf-8", "replace")

    def screen(self):
        shown = self.run("capture-pane", "-p", "-J", "-S", "-")
        return re.sub(r"\nPane is dead [^\n]*", "", shown).rstrip("\n") + "\n"

    def settle(self, pattern, what):
        end = time.monotonic() + TIMEOUT
        while not re.fullmatch(pattern + r"\s*", self.screen(), re.S) and time.monotonic() < end:
            time.sleep(0.02)
        check(re.fullmatch(pattern + r"\s*", self.screen(), re.S), what, pattern, self.screen())

    def paste(self, data):
        self.run("set-buffer", data.decode())
        self.run("paste-buffer", "-p")

    def signal(self, number):
        """Sends a signal to the shell's process group, which the program shares."""
        os.killpg(int(self.run("display-message", "-p", "#{pane_pid}")), number)

    def left(self, status):
        """Checks how the program ended, then pastes a line at the shell's next read, which
        gets it without brackets only if bracketed paste is off again."""
        self.settle(r".*\nstatus=\d+\n", "the shell reports")
        check(f"status={status}\n" in self.screen(), "how the program ended", f"status={status}",
              re.search(r"status=\d+", self.screen()).group(0))
        self.paste(PROBE)
        self.run("send-keys", "Enter")
        self.settle(r".*\nleft=[0-9a-f]*\.\n", "the shell reads the next line")
        left = re.search(r"left=([0-9a-f]*)\.", self.screen()).group(1)
        check(left == PROBE.hex(), "the shell's next read, in hexadecimal, with bracketed paste off",
              PROBE.hex(), left)


TMUX_PASTE = b"riga 1\nriga 2\nriga 3\n"


def run_tmux_typed_ahead_shows(command):
    # Keys typed along with the one that ends the pause show at a shell that reads in the
    # terminal's own line mode, after the pause's line, and the terminal edits them as typed:
    # Backspace erases the C.
    skip_unless_put_back_works(command)
    with TmuxSession(command) as term:
        tmux_to_pause(term)
        term.run("send-keys", "-l", "xecho ABC")
        term.settle(r".*" + re.escape(POSIX_PAUSE.rstrip()) + r" *\necho ABC.*", "the type-ahead shows")
        term.run("send-keys", "BSpace", "Enter")
        term.settle(r".*\nleft=[0-9a-f]*\.\n", "the shell reads the line")
        left = re.search(r"left=([0-9a-f]*)\.", term.screen()).group(1)
        check(left == b"echo AB".hex(), "the line the shell read, in hexadecimal", b"echo AB".hex(), left)


def tmux_to_pause(term):
    term.run("send-keys", "x", "Enter")
    term.settle(r".*" + re.escape(POSIX_PAUSE.rstrip()), "the pause waits")


def run_tmux_paste(command):
    with TmuxSession(command) as term:
        tmux_to_pause(term)
        term.paste(TMUX_PASTE)
        term.left(0)


def run_tmux_key(command):
    with TmuxSession(command) as term:
        tmux_to_pause(term)
        term.run("send-keys", "k")
        term.left(0)


def run_tmux_sigterm(command):
    with TmuxSession(command) as term:
        tmux_to_pause(term)
        term.signal(signal.SIGTERM)
        term.left(128 + signal.SIGTERM)


def run_tmux_stop(command):
    # While the program is stopped, the shell reads a pasted line; after fg, the pause asks
    # again with bracketed paste on, and a paste is one event again.
    with TmuxSession(command, setup="set -m", resume='echo "stopped=$?"; IFS= read -r during; '
                     'echo "during=$(printf \'%s\' "$during" | od -An -tx1 | tr -d \' \\n\')."; '
                     'fg >/dev/null') as term:
        tmux_to_pause(term)
        term.run("send-keys", "C-z")
        term.settle(rf".*stopped={STOPPED_STATUS}\n", "the shell sees the stop")
        term.paste(PROBE)
        term.run("send-keys", "Enter")
        term.settle(r".*\nduring=[0-9a-f]*\.\n.*" + re.escape(POSIX_PAUSE.rstrip()), "the pause asks again")
        during = re.search(r"during=([0-9a-f]*)\.", term.screen()).group(1)
        check(during == PROBE.hex(), "the shell's read while stopped, in hexadecimal", PROBE.hex(), during)
        term.paste(TMUX_PASTE)
        term.left(0)


JOB_CONTROL_CASES = [
    ("tmux: a paste at the pause, then bracketed paste off", run_tmux_paste),
    ("tmux: a key, then bracketed paste off", run_tmux_key),
    ("tmux: SIGTERM, then bracketed paste off", run_tmux_sigterm),
    ("tmux: Ctrl+Z, off while stopped, a paste after fg, then off", run_tmux_stop),
    ("tmux: type-ahead shows at dash, and Backspace erases it", run_tmux_typed_ahead_shows),
    ("Ctrl+Z behind an open paste of 20 kB, fg", lambda command: run_stop_and_fg(command, LONG_OPEN_PASTE)),
    ("in the background: stopped, touches nothing; fg", run_background_job),
    ("SIGSTOP, bg, settings changed, then killed", run_sigstop_bg_then_killed),
    ("SIGSTOP, bg, then killed: its settings given back from the background",
     lambda command: run_sigstop_bg_then_killed(command, change=False)),
    ("Ctrl+Z within a paste, fg", lambda command: run_stop_and_fg(command, paste_until_wait)),
] + [(f"Ctrl+Z within {name}, fg", lambda command, event=event: run_stop_and_fg(command, [event]))
     for name, event in UNFINISHED_EVENTS] + [
    (f"Ctrl+Z under {wrapper} from {os.path.basename(shell)}, fg",
     lambda command, shell=shell, wrapper=wrapper: run_stop_and_fg(
         command, shell=shell, run=f"{wrapper} '\"$@\"; :' sh {PROGRAM}")) for shell, wrapper in WRAPPERS] + [
    ("Ctrl+Z with the output in a file, fg", run_stop_with_output_redirected),
    ("a terminal open for writing only as input", run_write_only_input),
    # Order is kept for what the pause takes, but a piece that lands while it gives back, as on
    # a loaded machine that runs it late, goes among the bytes it gives back: here every byte
    # must reach the shell, and the rows at the bounds' edges below keep to the order.
    ("a key, then 1 kB of lines, and 3.5 kB 20 ms later",
     lambda command: run_lines_after_key(command, BURST, ordered=False, from_line_end=True)),
    ("a key, then 5 kB of lines in 1 kB pieces 5 ms apart",
     lambda command: run_lines_after_key(command, PIECES_OF_LINES, ordered=False)),
    ("a key and 100 bytes of lines, 3000 bytes 3 ms later and 1200 bytes 1 ms after that",
     lambda command: run_lines_after_key(command, BURST_AT_KEY, ordered=BURST_AT_KEY_ORDERED, gives_back_before=2)),
    (f"a key and {HELD_WHILE_GATHERING} bytes of lines, then {TAKEN_AT_MOST - HELD_WHILE_GATHERING} bytes "
     "3 ms later, in order",
     lambda command: run_lines_after_key(command, ORDER_AT_EDGE)),
    (f"a key and {HELD_WHILE_GATHERING} bytes of lines, then {BURST_BESIDE_HELD} bytes 3 ms later",
     lambda command: run_lines_after_key(command, BURST_AT_EDGE, ordered=False)),
] + [(f"the terminal closed at the pause under an interactive {os.path.basename(shell)}",
      lambda command, shell=shell: run_hang_up(command, shell)) for shell in INTERACTIVE_SHELLS] + [
    ("SIGCONT within a paste, with no stop", run_continued_during_paste),
] + [(f"{write}, then {name}, its output blocked",
      lambda command, data=data, ending=ending: run_blocked_output(command, data, ending))
     for write, data in BLOCKED_WRITES for name, ending in BLOCKED_ENDINGS] + [
    ("SIGSTOP and bg while the pause reads a long paste, then fg", run_sigstop_and_bg_within_paste),
    ("kill -TSTP while the pause gives back what followed its key, then fg",
     lambda command: rerun_when_late(lambda retry: run_stop_while_giving_back(command, retry))),
    ("Ctrl+Z right after a paste began, the rest still coming, fg", run_stop_within_paste),
    ("Ctrl+C right after a paste began, the rest held back until asked for",
     lambda command: run_cut_paste_rest(command, held_back=True)),
    ("Ctrl+C right after a paste began, the rest coming 5 ms apart: asked for more only once it stops",
     lambda command: rerun_when_late(lambda retry: run_cut_paste_rest(command, held_back=False, retry=retry))),
    ("standard input non-blocking: prompts and the pause wait, then a key",
     lambda command: run_non_blocking_input(command, "key")),
    ("standard input non-blocking: prompts and the pause wait, then SIGTERM",
     lambda command: run_non_blocking_input(command, signal.SIGTERM)),
] + [(f"{key} under {shown}", lambda command, wrapper=wrapper, data=data, status=status:
      run_key_at_terminal_not_its_own(command, wrapper, data, status))
     for shown, wrapper in SESSION_WRAPPERS for key, data, status in KEYS_NOT_OWN] + [
    ("Ctrl+Z, settings changed while stopped, fg", run_settings_changed_while_stopped),
    ("Ctrl+Z, bg, fg", run_background_then_foreground),
    ("Ctrl+Z, then killed", run_killed_while_stopped),
    ("Ctrl+Z, output's reader gone, fg", run_reader_gone_at_fg),
    ("Ctrl+Z in an orphaned process group", run_stop_in_orphaned_group),
    ("Ctrl+Z inside a paste in an orphaned process group",
     lambda command: run_stop_in_orphaned_group(command, in_paste=True)),
]

# The cases that repeat a race or a flood many times, for the slower tier.
STRESS_CASES = [
    ("unbracketed paste of 5000 lines after a key, three times",
     lambda command: run_lines_after_key(command, [b"k", FLOOD], tries=3)),
    ("a key the moment the message shows, 200 times", run_key_as_message_shows),
] + [(f"the terminal closed at the pause under an interactive {os.path.basename(shell)}, 20 times",
      repeated(f"hang-up under {shell}", 20, lambda command, shell=shell: run_hang_up(command, shell)))
     for shell in INTERACTIVE_SHELLS] + [
    ("Ctrl+Z behind an open paste of 20 kB, fg, 25 times",
     repeated("Ctrl+Z behind an open paste", 25, lambda command: run_stop_and_fg(command, LONG_OPEN_PASTE))),
    ("a key and 100 bytes of lines, 3000 bytes 3 ms later and 1200 bytes 1 ms after that, 40 times",
     repeated("the burst behind the key", 40,
              lambda command: run_lines_after_key(command, BURST_AT_KEY, ordered=BURST_AT_KEY_ORDERED,
                                                  gives_back_before=2))),
    ("kill -TSTP while the pause gives back what followed its key, then fg, 20 times",
     repeated("the stop in the give-back", 20,
              lambda command: rerun_when_late(lambda retry: run_stop_while_giving_back(command, retry)))),
    ("SIGSTOP and bg while the pause reads a long paste, then fg, 10 times",
     repeated("SIGSTOP and bg within a paste", 10, run_sigstop_and_bg_within_paste)),
    ("Ctrl+Z right after a paste began, the rest still coming, fg, 10 times",
     repeated("Ctrl+Z within a paste that goes on", 10, run_stop_within_paste)),
] + [(f"{case.name}, {runs} times", repeated(case.name, runs, lambda command, case=case: run_pause(command, case)))
     for case, runs in [
    (PauseCase("x and 200 bytes, then 50 more 0.1 ms later", [b"x" + LINE[:200], 0.0001, LINE[200:250]],
               left=LINE[:250].decode(), slack=GATHER_LATE), 40),
    (PauseCase("a and 1000 bytes, then 3 more 1 ms later", [b"a" + LINE[:1000], 0.001, LINE[1000:1003]],
               left=LINE[:1003].decode(), slack=GATHER_LATE), 40),
    (PauseCase("x and 30 bytes, then 20 more 0.1 ms later", [b"x" + LINE[:30], 0.0001, LINE[30:50]],
               left=LINE[:50].decode(), slack=GATHER_LATE), 100),
    (PauseCase("Ctrl+C behind an open paste of 20 kB", LONG_OPEN_PASTE + [b"\x03"], 128 + signal.SIGINT), 16),
    (PauseCase("Ctrl+\\ behind an open paste of 20 kB", LONG_OPEN_PASTE + [b"\x1c"], 128 + signal.SIGQUIT), 16),
] + [(case, 10) for case in PAUSE_CASES if case.name.startswith("Ctrl+C right after a paste began")]]


def pause_cases(command, platform):
    if platform != "posix":
        return
    for case in PAUSE_CASES:
        yield case.name, lambda case=case: run_pause(command, case)


def command_cases(table):
    def cases(command, platform):
        if platform != "posix":
            return
        for name, run in table:
            if "orphaned process group" in name and not util_linux_script():
                continue    # the BSDs' script takes other arguments
            yield name, lambda run=run: run(command)
    return cases


# --- Unicode's grapheme-break cases -----------------------------------------

# Each line of Unicode's GraphemeBreakTest.txt arrives at the pause in one write: its first
# cluster must end the pause, and the rest of the line must be what the shell reads next.
# A line with a byte that a terminal turns into a signal or a line end, or edits with, goes
# to the scanner alone instead, all of it at once, as the program would have read it.
TERMINAL_SPECIAL = {0x03, 0x04, 0x0a, 0x0d, 0x11, 0x12, 0x13, 0x15, 0x16, 0x17, 0x1a, 0x1c,
                    0x7f}
# The shell's own reader would drop a NUL, so the next line is read whole, and shown in hex.
GRAPHEME_SHELL = '"$@"; echo "status=$?"; printf \'left=[%s]\\n\' "$(head -n 1 | od -An -v -tx1 | tr -d \' \\n\')"'
GRAPHEME_WORKERS = 12


def grapheme_lines(path):
    """Yields each case's line number, text, and the length of its first cluster."""
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            fields = line.partition("#")[0].split()
            code_points, first = [], None
            for field in fields[1:]:
                if field == "÷":
                    first = len(code_points) if first is None else first
                elif field != "×":
                    code_points.append(int(field, 16))
            if code_points:
                yield number, "".join(map(chr, code_points)), first


def poll(term, pattern, what):
    """Reads until the screen matches pattern, with no quiet wait: these cases are many."""
    end = time.monotonic() + TIMEOUT
    while not term.shows(pattern) and time.monotonic() < end:
        term.read_for(0.01)
    check(term.shows(pattern), what, pattern, term.screen())


def run_grapheme_at_terminal(command, text, first):
    with Terminal([SHELL, "-c", GRAPHEME_SHELL, "sh"] + command, "posix") as term:
        term.send(b"x\r")
        poll(term, r".*" + re.escape(POSIX_PAUSE), "the pause's message")
        end = time.monotonic() + TIMEOUT
        while termios.tcgetattr(term.child.child_fd)[3] & termios.ICANON and time.monotonic() < end:
            time.sleep(0.005)
        term.send(text.encode())
        poll(term, r".*status=\d+\n", "the program ends")
        check("status=0\n" in term.screen(), "how the program ended", "status=0", term.screen()[-40:])
        term.send(b"\r")
        poll(term, r".*left=\[[0-9a-f]*\]\n", "the shell reads the next line")
        left = bytes.fromhex(re.fullmatch(r".*left=\[([0-9a-f]*)\]\n", term.screen(), re.S).group(1))
        expected = (text[first:] + "\n").encode()
        check(left == expected, "what the shell reads next", expected, left)


def run_grapheme_scanner(driver, text, first):
    done = subprocess.run(driver, input=text.encode(), capture_output=True, timeout=TIMEOUT)
    check(done.returncode == 0, "the scanner alone", "status 0", done.stderr)
    events = done.stdout.split(b"\n")[0].split()
    expected = [str(len(text[:first].encode())).encode(), b"1"]
    check(events == expected, "the first event's bytes and whether it ends the pause",
          expected, events)


def scan_events(command):
    """The scanner alone, under the program's emulator if it has one."""
    return command[:-1] + [os.environ.get("ELEMENT_ENTRY_SCAN_EVENTS", "scan-events")]


def unicode_version(driver):
    done = subprocess.run(driver + ["unicode"], capture_output=True, text=True, check=True)
    return tuple(int(part) for part in done.stdout.split("."))


def grapheme_cases(command, platform):
    if platform != "posix":
        return
    path = os.environ.get("ELEMENT_ENTRY_GRAPHEME_BREAK_TEST", "")
    driver = scan_events(command)
    with open(path, encoding="utf-8") as test_file:
        named = re.search(r"GraphemeBreakTest-(\d+)\.(\d+)", test_file.readline())
    cases_version = tuple(map(int, named.groups())) if named else None
    rules_version = unicode_version(driver)[:2]
    # See run_pause: such a program cannot put back the rest of the line under emulation.
    no_put_back = emulator(command) and big_endian(command[-1])
    for number, text, first in grapheme_lines(path):
        code_points = " ".join(f"{ord(c):04X}" for c in text)
        if any(ord(c) in TERMINAL_SPECIAL for c in text) or (no_put_back and text[first:]):
            name, run = f"line {number}, {code_points}, by the scanner alone", run_grapheme_scanner
            argument = driver
        else:
            name, run = f"line {number}, {code_points}", run_grapheme_at_terminal
            argument = command

        def case(run=run, argument=argument, text=text, first=first):
            try:
                run(argument, text, first)
            except Failure as failure:
                # Cases newer than the library's rules may expect what those rules do not say.
                if cases_version and cases_version > rules_version:
                    raise Skip(f"the cases are Unicode {cases_version}, the rules "
                               f"{rules_version}: {failure}") from failure
                raise
        yield name, case


# --- Runner -----------------------------------------------------------------

GROUPS = {"piped": piped_cases, "terminal": terminal_cases, "pause": pause_cases,
          "jobs": command_cases(JOB_CONTROL_CASES), "stress": command_cases(STRESS_CASES),
          "graphemes": grapheme_cases}


def main(argv):
    if len(argv) < 4 or argv[1] not in GROUPS or argv[2] not in ("posix", "windows"):
        sys.exit(__doc__)
    group, platform, command = argv[1], argv[2], argv[3:]
    # A tool named to run the program under, such as valgrind, may be missing here.
    if "/" not in command[0] and shutil.which(command[0]) is None:
        return missing_tools(f"The tests under {command[0]}", f"the Debian package {command[0]}",
                             "ELEMENT_ENTRY_REQUIRE_TOOLS")
    if group == "graphemes":
        path = os.environ.get("ELEMENT_ENTRY_GRAPHEME_BREAK_TEST", "")
        if not os.path.isfile(path):
            return missing_tools("The grapheme-break cases", f"Unicode's {path or 'GraphemeBreakTest.txt'} "
                                 "(the Debian package unicode-data)", "ELEMENT_ENTRY_REQUIRE_TOOLS")
        return run_cases(group, grapheme_cases(command, platform), GRAPHEME_WORKERS)
    # The groups of timed cases say which passed only once their bytes came on time.
    return run_cases(group, GROUPS[group](command, platform),
                     LIGHT_WORKERS if group in ("piped", "terminal", "pause") else WORKERS,
                     reruns=group in ("pause", "jobs", "stress") and platform == "posix")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
