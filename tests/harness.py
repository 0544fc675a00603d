"""What the test scripts share: the program's texts, checks that explain
themselves, and the runner that reports each case."""

import concurrent.futures
import os

FIELDS = 7
PROMPT = "Inserisci elemento nel campo {}\n"
POSIX_PAUSE = "Premere un tasto per continuare . . . "

ENV = dict(os.environ, LC_ALL="C", LANG="C", TERM="dumb")


def prompts(first=1, last=FIELDS):
    return "".join(PROMPT.format(n) for n in range(first, last + 1))


def escaped(data, limit=1500):
    text = repr(data if isinstance(data, (bytes, str)) else str(data))
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


class Failure(Exception):
    pass


def check(condition, what, expected, actual):
    if not condition:
        raise Failure(f"{what}\n  expected: {escaped(expected)}\n  actual:   {escaped(actual)}")


def run_cases(group, cases, workers=1):
    """Runs (name, run) cases, workers at a time, and prints each outcome in table order
    with what run returned as a note; returns the exit status for the group."""
    def outcome(run):
        try:
            return True, run()
        except Failure as failure:
            return False, failure

    cases = list(cases)
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for (name, _), (ok, said) in zip(cases, pool.map(outcome, [run for _, run in cases])):
            if ok:
                passed += 1
                print(f"ok   {group}: {name}" + (f" ({said})" if said else ""), flush=True)
            else:
                failed += 1
                print(f"FAIL {group}: {name}\n  {said}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0
