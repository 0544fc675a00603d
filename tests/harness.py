# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""What the test scripts share: the program's texts, checks that explain
themselves, and the runner that reports each case."""

import multiprocessing
import os
import re
import textwrap
import time
import traceback

FIELDS = 7
PROMPT = "Inserisci elemento nel campo {}\n"
POSIX_PAUSE = "Premere un tasto per continuare . . . "

ENV = dict(os.environ, LC_ALL="C", LANG="C", TERM="dumb")

# Wine speaks Italian, as the program does, in an Italian locale, which it honours
# even where the system has not generated it; its pause then asks for a key in
# these words, so that no other line can pass for it.
WINDOWS_ENV = dict(ENV, LC_ALL="it_IT.UTF-8", LANG="it_IT.UTF-8")
# Wine 10's server aborts ("free(): invalid pointer") where TMPDIR is set, so Wine runs
# without it.
WINDOWS_ENV.pop("TMPDIR", None)
WINDOWS_PAUSE = r"Premere un tasto [^\r\n]*per continuare[^\r\n]*"

PACKAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools", "packages.txt")


def prompts(first=1, last=FIELDS):
    return "".join(PROMPT.format(n) for n in range(first, last + 1))


def escaped(data, limit=1500):
    text = repr(data if isinstance(data, (bytes, str)) else str(data))
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


class Failure(Exception):
    pass


class Skip(Exception):
    """A case that cannot be carried here, with the reason."""


class Rerun(str):
    """The note of a case that passed only on a rerun, since its bytes came late before."""


def emulator(command):
    """The qemu-user emulator that the command runs the program under, or None."""
    name = os.path.basename(command[0])
    return name if name.startswith("qemu-") else None


def check(condition, what, expected, actual):
    if not condition:
        raise Failure(f"{what}\n  expected: {escaped(expected)}\n  actual:   {escaped(actual)}")


def missing_tools(what, needed, require_variable):
    """Says what a test needs and returns 77, which CTest reports as skipped, or 1, a
    failure, where the environment sets require_variable to 1."""
    print(f"{what} need {needed}.")
    if os.environ.get(require_variable) == "1":
        print(f"{require_variable}=1: failing instead of skipping.")
        return 1
    return 77


def debian_packages(group=None):
    """The (package, command) pairs that tools/packages.txt lists for group, or all of
    them, where command is the one the package installs that shows it is there, or None."""
    with open(PACKAGES, encoding="utf-8") as listing:
        rows = [line.split() for line in listing if line.strip() and not line.startswith("#")]
    return [(package, None if command == "-" else command)
            for package, groups, command in rows if group is None or group in groups.split(",")]


def check_piped_output(platform, out):
    """Checks a whole run's output on a pipe: the prompts exactly, and the pause's message
    as its platform prints it."""
    if platform == "posix":
        expected = prompts() + POSIX_PAUSE + "\n"
        check(out == expected.encode(), "standard output", expected, out)
        return
    expected = prompts().replace("\n", "\r\n").encode()
    check(out.startswith(expected), "prompt lines, as CR LF", expected, out)
    rest = out[len(expected):]
    check(re.fullmatch(WINDOWS_PAUSE.encode() + rb"(\r\n)?", rest), "the interpreter's pause",
          WINDOWS_PAUSE, rest)


# The cases of the group being run; forked workers inherit them, so that a case
# need not be sent to its worker.
_cases = []


def _outcome(index):
    """Runs one case, and says how long it took; any error in it is that case's failure,
    not the group's."""
    start = time.monotonic()
    try:
        outcome = True, _cases[index][1]()
    except Skip as skip:
        outcome = None, str(skip)
    except Failure as failure:
        outcome = False, str(failure)
    except Exception:  # any other error fails this case alone
        outcome = False, "unexpected error:\n" + traceback.format_exc().rstrip()
    return outcome + (time.monotonic() - start,)


# A case that takes longer says so, so that a log shows where a slow run spent its time.
SLOW = 10


def run_cases(group, cases, workers=1, reruns=False):
    """Runs (name, run) cases, workers at a time, and prints each outcome in table order
    with what run returned as a note; returns the exit status for the group. With reruns,
    it then names and counts the cases that passed only on a rerun (a Rerun note).

    Cases run side by side in processes of their own, never in threads, since each one
    forks the program and the standard library's fork is not safe beside other threads."""
    _cases[:] = cases
    indexes = range(len(_cases))
    if workers > 1:
        pool = multiprocessing.get_context("fork").Pool(workers)
        outcomes = pool.imap(_outcome, indexes)
    else:
        pool = None
        outcomes = map(_outcome, indexes)
    passed = failed = skipped = 0
    reran = []
    try:
        for (name, _), (ok, said, seconds) in zip(_cases, outcomes):
            took = f" [{seconds:.0f} s]" if seconds >= SLOW else ""
            if ok is None:
                skipped += 1
                print(f"skip {group}: {name} ({said})", flush=True)
            elif ok:
                passed += 1
                if isinstance(said, Rerun):
                    reran.append(name)
                print(f"ok   {group}: {name}" + (f" ({said})" if said else "") + took, flush=True)
            else:
                failed += 1
                print(f"FAIL {group}: {name}{took}\n" + textwrap.indent(said, "  "), flush=True)
    finally:
        if pool is not None:
            pool.close()
            pool.join()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    if reruns:
        print(f"Passed only on a rerun, after writes that came late: {len(reran)}"
              + (f" (cases {'; '.join(reran)})" if reran else ""))
    return 1 if failed or not passed else 0
