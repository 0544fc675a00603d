#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Measures how st and mlterm deliver a long bracketed paste, and Ctrl+C in one.

usage: taskset -c CORES python3 bench/paste_gaps.py [--load N] [--rounds N] [--dir DIR]
                                                    [paste|keys|stall|off ...]

Starts Xvfb, then for each round a terminal emulator running bench/paste_pieces.py,
puts 1 MB of shell command lines in the primary selection and the clipboard with
xsel, and pastes it with xdotool's library: Shift+Insert, and a middle click. paste
times the pieces and the gaps between them; keys presses Ctrl+C, Ctrl+Z or Ctrl+\\
5, 20 or 100 ms after the paste's first byte reached the recorder; stall has the
recorder read nothing for 300 ms after its first read, then also ask the terminal
for its device attributes after each 0.5 s of nothing, or press Ctrl+C 100 ms after
the stall; off presses Ctrl+C 5 or 20 ms in, and the recorder turns bracketed paste
off as soon as it reads it. Every round ends with Ctrl+] pressed 2 s after the paste
(4 s with --load), and again each second until the recorder has it, up to 5 times,
so that a terminal that holds the rest of a paste back until a key shows how much
each key lets through.

Everything runs on the cores that the command is given; --load N adds N busy
loops (stress-ng --cpu N) there. The rounds' logs go to DIR (build/bench/paste-gaps),
and the tables to standard output. Debian's xvfb, xdotool, xsel, stterm, mlterm and
stress-ng are needed.
"""

import argparse
import bisect
import contextlib
import ctypes
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECORDER = os.path.join(ROOT, "bench", "paste_pieces.py")
TERMINALS = {"st": ["st", "-e"], "mlterm": ["mlterm", "-e"]}


def lines(size):
    """Shell command lines, as many whole ones as size bytes hold."""
    text, number = bytearray(), 1
    while len(text) + len(b"echo riga %d di una lunga incollatura\n" % number) <= size:
        text += b"echo riga %d di una lunga incollatura\n" % number
        number += 1
    return bytes(text)


PASTE = lines(1_000_000)
PASTE_KEYS = ["shift+Insert", "button2"]
CONTROL_KEYS = {"ctrl+c": "03", "ctrl+z": "1a", "ctrl+backslash": "1c"}
DELAYS_MS = [5, 20, 100]
STALL_MS = 300
ASK_S = 0.5
STOP_KEY = "ctrl+bracketright"
STOP_PRESSES = 5


class Keys:
    """xdotool's library, so that a key goes out within a millisecond of asking."""

    def __init__(self, display):
        self.xdo = ctypes.CDLL("libxdo.so.3")
        self.xdo.xdo_new.restype = ctypes.c_void_p
        self.handle = ctypes.c_void_p(self.xdo.xdo_new(display.encode()))
        self.xdo.xdo_move_mouse(self.handle, 40, 40, 0)

    def press(self, key):
        """Presses key, returning the time just before it went out."""
        now = time.monotonic_ns()
        if key == "button2":
            self.xdo.xdo_click_window(self.handle, ctypes.c_ulong(0), 2)
        else:
            self.xdo.xdo_send_keysequence_window(self.handle, ctypes.c_ulong(0), key.encode(), 0)
        return now


def own_selections(text):
    """Owns the primary selection and the clipboard with text, as xsel; the caller ends the
    owners it returns."""
    owners = []
    for selection in ("-p", "-b"):
        owner = subprocess.Popen(["xsel", "-n", "-i", selection], stdin=subprocess.PIPE)
        owner.stdin.write(text)
        owner.stdin.close()
        owners.append(owner)
    return owners


@contextlib.contextmanager
def x_display(load=0):
    """Runs Xvfb on a display of its own, as DISPLAY, and load busy loops beside it, for as long
    as the block that it gives xdotool's keys for that display runs."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                               "-displayfd", str(write_end)], pass_fds=[write_end],
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.read(read_end, 16).decode().strip()
    os.close(read_end)
    os.environ["DISPLAY"] = display
    busy = None
    if load:
        busy = subprocess.Popen(["stress-ng", "--quiet", "--cpu", str(load)], start_new_session=True)
    try:
        yield Keys(display)
    finally:
        if busy is not None:
            os.killpg(busy.pid, signal.SIGTERM)
            busy.wait()
        server.terminate()
        server.wait()


def wait_for(fifo, byte, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([fifo], [], [], deadline - time.monotonic())[0]:
            got = os.read(fifo, 1)
            if got == byte:
                return True
            if not got:
                return False
    return False


def closed_within(fifo, seconds):
    """Whether the recorder closes its end of the FIFO, as it does when it ends, within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([fifo], [], [], deadline - time.monotonic())[0] and not os.read(fifo, 1):
            return True
    return False


def one_round(keys, work, terminal, paste_key, control=None, delay_ms=0, stall_ms=0, ask_s=0, off=False,
              settle=2.0):
    log = os.path.join(work, "log.json")
    fifo_path = os.path.join(work, "fifo")
    for path in (log, fifo_path):
        if os.path.exists(path):
            os.unlink(path)
    os.mkfifo(fifo_path)
    fifo = os.open(fifo_path, os.O_RDONLY | os.O_NONBLOCK)
    limit = settle + STOP_PRESSES + 3
    emulator = subprocess.Popen(TERMINALS[terminal] + [sys.executable, RECORDER, "--fifo", fifo_path,
                                "--limit", str(limit), "--stall", str(stall_ms), "--ask", str(ask_s)] + ["--off"] * off + [log],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owners = []
    result = {"terminal": terminal, "paste_key": paste_key, "control": control, "delay_ms": delay_ms,
              "stall_ms": stall_ms, "ask_s": ask_s, "off": off}
    try:
        if not wait_for(fifo, b"r", 20):
            raise RuntimeError(f"{terminal} did not start the recorder")
        owners += own_selections(PASTE)
        time.sleep(0.5)
        keys.xdo.xdo_move_mouse(keys.handle, 40, 40, 0)
        time.sleep(0.1)
        result["paste_at"] = keys.press(paste_key)
        if control is not None and wait_for(fifo, b"f", 10):
            time.sleep(delay_ms / 1000)
            result["control_at"] = keys.press(control)
        time.sleep(max(0.0, settle - (time.monotonic_ns() - result["paste_at"]) / 1e9))
        result["stops_at"] = []
        for _ in range(STOP_PRESSES):
            result["stops_at"].append(keys.press(STOP_KEY))
            if closed_within(fifo, 1.0):
                break
        emulator.wait(timeout=limit + 5)
    finally:
        os.close(fifo)
        for process in [emulator] + owners:
            if process.poll() is None:
                process.terminate()
                process.wait()
    with open(log) as handle:
        result.update(json.load(handle))
    return result


def piece_spans(marks):
    """The (start, end) offsets of each bracketed piece, from its 200~ to the end of its 201~."""
    spans, start = [], None
    for offset, kind, _ in marks:
        if kind == "200~":
            start = offset
        elif kind == "201~" and start is not None:
            spans.append((start, offset + 6))
            start = None
    return spans


def analyse(result):
    times = [t for t, _ in result["reads"]]
    ends = []
    total = 0
    for _, length in result["reads"]:
        total += length
        ends.append(total)

    def time_of(offset):
        return times[bisect.bisect_right(ends, offset)]

    spans = piece_spans(result["marks"])
    first = times[0] if times else None
    kinds = [kind for _, kind, _ in result["marks"]]
    out = {"pieces": len(spans), "sizes": [end - start - 12 for start, end in spans],
           "opened": kinds.count("200~"), "closed": kinds.count("201~")}
    out["between"] = [(time_of(spans[i + 1][0]) - time_of(spans[i][1] - 1)) / 1e6 for i in range(len(spans) - 1)]
    within = []
    for i in range(1, len(times)):
        start_offset = ends[i - 1]
        if any(start < start_offset < end for start, end in spans):
            within.append((times[i] - times[i - 1]) / 1e6)
    out["within"] = within
    if spans:
        out["duration"] = (time_of(spans[-1][1] - 1) - first) / 1e6
        out["last_paste_byte"] = time_of(spans[-1][1] - 1)
    out["complete"] = result["bytes"] - sum(length for _, _, length in result["marks"]) == len(PASTE)
    # The paste's bytes that came only once Ctrl+] was pressed.
    stops = result["stops_at"]
    out["before_stop"] = sum(n for t, n in result["reads"] if t < stops[0])
    out["after_each_stop"] = [sum(n for t, n in result["reads"] if a <= t < b)
                              for a, b in zip(stops, stops[1:] + [float("inf")])]
    marked = sum(length for offset, _, length in result["marks"] if offset < out["before_stop"])
    out["late"] = len(PASTE) - (out["before_stop"] - marked)
    asks = [a for a in result["asks"] if a < stops[0]]
    out["after_each_ask"] = [sum(n for t, n in result["reads"] if a <= t < b)
                             for a, b in zip(asks, asks[1:] + [stops[0]])]
    if result.get("control"):
        code = CONTROL_KEYS[result["control"]]
        hits = [offset for offset, kind, _ in result["marks"] if kind == code]
        if hits:
            offset = hits[0]
            at = time_of(offset)
            out["control_after_first"] = (at - first) / 1e6
            out["control_latency"] = (at - result["control_at"]) / 1e6
            inside = any(start < offset < end for start, end in spans)
            later_spans = [s for s in spans if s[0] > offset]
            out["bytes_after"] = sum(end - start for start, end in later_spans)
            out["closing_after"] = sum(1 for start, end in spans if end > offset)
            out["rest_ms"] = (out["last_paste_byte"] - at) / 1e6 if spans and spans[-1][1] > offset else 0.0
            out["unbracketed_after"] = result["bytes"] - offset - 1 - out["bytes_after"] - sum(
                length for at_, _, length in result["marks"]
                if at_ > offset and not any(start <= at_ < end for start, end in spans))
            if inside:
                out["lands"] = "inside a piece"
            elif later_spans:
                out["lands"] = "between pieces"
            else:
                out["lands"] = "before unbracketed text" if out["unbracketed_after"] else "after the paste"
        else:
            out["lands"] = "never came"
    return out


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, max(0, int(round(fraction * len(ordered) + 0.5)) - 1))]


def spread(values):
    return "%.2f / %.2f / %.2f / %.2f" % tuple(percentile(values, f) for f in (0.5, 0.9, 0.99, 1.0))


def paste_table(rows, label):
    print(f"\n## Pastes of {len(PASTE)} bytes: {label}")
    print("terminal | key | pastes | complete before Ctrl+] | pieces (median) | piece bytes (min-max) "
          "| duration ms (median, max) | gap 201~ to 200~ ms: median / p90 / p99 / max "
          "| largest gap of each paste ms: median / p90 / p99 / max | gap between reads in a piece ms: "
          "median / p90 / p99 / max")
    groups = {}
    for result, out in rows:
        groups.setdefault((result["terminal"], result["paste_key"]), []).append(out)
    for (terminal, key), outs in groups.items():
        sizes = [s for o in outs for s in o["sizes"]]
        between = [g for o in outs for g in o["between"]]
        largest = [max(o["between"]) for o in outs if o["between"]]
        within = [g for o in outs for g in o["within"]]
        durations = [o["duration"] for o in outs if "duration" in o]
        print(f"{terminal} | {key} | {len(outs)} | {sum(o['late'] == 0 for o in outs)} "
              f"| {percentile([o['pieces'] for o in outs], 0.5)} | {min(sizes, default=0)}-{max(sizes, default=0)} "
              f"| {percentile(durations, 0.5):.0f}, {max(durations, default=0):.0f} | {spread(between)} "
              f"| {spread(largest)} | {spread(within)}")
    for result, out in rows:
        if out["late"]:
            print(f"  held back: {result['terminal']} {result['paste_key']}: {out['before_stop']} bytes "
                  f"before Ctrl+], then {out['after_each_stop']} after each Ctrl+]; complete {out['complete']}, "
                  f"pieces opened {out['opened']}, closed {out['closed']}"
                  + (f"; after each question before Ctrl+]: {out['after_each_ask']}" if result["ask_s"] else ""))


def keys_table(rows, label):
    print(f"\n## A control key inside the paste: {label}")
    print("terminal | key | asked ms after first byte | rounds | came at ms after first byte (median) "
          "| key latency ms (median) | where it landed | closing 201~ after it (median) "
          "| paste bytes after it (median) | key to last paste byte ms (median, max) "
          "| bytes after it outside closed pairs (median, max) | rounds that left a 200~ open")
    groups = {}
    for result, out in rows:
        groups.setdefault((result["terminal"], result["control"], result["delay_ms"], result["stall_ms"],
                           result.get("off", False)), []).append(out)
    for (terminal, key, delay, stall, off), outs in groups.items():
        came = [o for o in outs if "control_after_first" in o]
        where = {}
        for o in outs:
            where[o["lands"]] = where.get(o["lands"], 0) + 1
        rest = [o["rest_ms"] for o in came]
        unbracketed = [o["unbracketed_after"] for o in came]
        stalled = f" (the recorder read nothing for {stall} ms after its first read)" if stall else ""
        stalled += " (the recorder turned bracketed paste off at the key)" if off else ""
        print(f"{terminal} | {key} | {delay}{stalled} | {len(outs)} "
              f"| {percentile([o['control_after_first'] for o in came], 0.5):.1f} "
              f"| {percentile([o['control_latency'] for o in came], 0.5):.1f} "
              f"| {', '.join(f'{n} {w}' for w, n in where.items())} "
              f"| {percentile([o['closing_after'] for o in came], 0.5)} "
              f"| {percentile([o['bytes_after'] for o in came], 0.5)} "
              f"| {percentile(rest, 0.5):.0f}, {max(rest, default=float('nan')):.0f} "
              f"| {percentile(unbracketed, 0.5)}, {max(unbracketed, default=float('nan'))} "
              f"| {sum(o['opened'] > o['closed'] for o in outs)}")


def run(args, label):
    settle = 4.0 if args.load else 2.0
    terminals = args.terminals.split(",")
    plans = []
    if "paste" in args.experiments:
        plans += [dict(terminal=t, paste_key=k) for t in terminals for k in PASTE_KEYS for _ in range(args.rounds)]
    if "keys" in args.experiments:
        plans += [dict(terminal=t, paste_key="shift+Insert", control=c, delay_ms=d)
                  for t in terminals for c in CONTROL_KEYS for d in DELAYS_MS for _ in range(max(1, args.rounds // 4))]
    if "off" in args.experiments:
        plans += [dict(terminal=t, paste_key="shift+Insert", control="ctrl+c", delay_ms=d, off=True)
                  for t in terminals for d in DELAYS_MS[:2] for _ in range(max(1, args.rounds // 4))]
    if "stall" in args.experiments:
        plans += [dict(terminal=t, paste_key="shift+Insert", stall_ms=STALL_MS, ask_s=ask)
                  for ask in (0, ASK_S) for t in terminals for _ in range(max(1, args.rounds // 4))]
        plans += [dict(terminal=t, paste_key="shift+Insert", control="ctrl+c", delay_ms=STALL_MS + 100,
                       stall_ms=STALL_MS) for t in terminals for _ in range(max(1, args.rounds // 4))]
    results = []
    with x_display(args.load) as keys, tempfile.TemporaryDirectory() as work:
        for number, plan in enumerate(plans):
            results.append(one_round(keys, work, settle=settle, **plan))
            print(f"round {number + 1} of {len(plans)}: {plan}", file=sys.stderr)
    os.makedirs(args.dir, exist_ok=True)
    name = f"{'-'.join(args.experiments)}-load{args.load}-{time.strftime('%Y%m%d-%H%M%S')}.json"
    with open(os.path.join(args.dir, name), "w") as handle:
        json.dump({"label": label, "results": results}, handle)
    return results


def tabulate(results, label):
    rows = [(r, analyse(r)) for r in results]
    paste_rows = [row for row in rows if not row[0]["control"] and not row[0]["stall_ms"]]
    if paste_rows:
        paste_table(paste_rows, label)
    key_rows = [row for row in rows if row[0]["control"]]
    if key_rows:
        keys_table(key_rows, label)
    for ask in (0, ASK_S):
        stall_rows = [row for row in rows if row[0]["stall_ms"] and row[0]["ask_s"] == ask and not row[0]["control"]]
        if stall_rows:
            paste_table(stall_rows, f"{label}, the recorder reading nothing for {STALL_MS} ms after its first "
                        "read" + (f", then asking for device attributes after each {ask} s of nothing" if ask else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--dir", default=os.path.join(ROOT, "build", "bench", "paste-gaps"))
    parser.add_argument("--terminals", default="st,mlterm")
    parser.add_argument("--again", metavar="LOG", help="tabulate the rounds of an earlier run instead")
    parser.add_argument("experiments", nargs="*", default=["paste", "keys", "stall", "off"])
    args = parser.parse_args()
    if args.again:
        with open(args.again) as handle:
            saved = json.load(handle)
        tabulate(saved["results"], saved["label"])
        return
    cores = sorted(os.sched_getaffinity(0))
    label = f"cores {','.join(map(str, cores))}, " + (
        f"{args.load} busy loops (stress-ng --cpu {args.load})" if args.load else "no load")
    tabulate(run(args, label), label)


if __name__ == "__main__":
    main()
