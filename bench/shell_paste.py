#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Pastes 1 MB of shell lines at the pause, in a terminal emulator running bash, and counts what ran.

usage: taskset -c CORES python3 bench/shell_paste.py --terminal st|mlterm|xterm|urxvt|lxterminal
           [--load N] [--rounds N] [--control ctrl+c|ctrl+backslash|ctrl+z --delay MS] [--probe]
           [--paste-key KEY] [--shots DIR] [--trace DIR] LOG
       python3 bench/shell_paste.py --table LOG...

Each round starts the terminal under Xvfb running `bash --norc --noprofile -i` (PS1='$ ', and
a PROMPT_COMMAND that appends "$? $EPOCHREALTIME $$" to a file at each prompt), types the
program's path and seven values, waits for the pause's message, puts 1 MB of lines
`echo riga N >>$R` in the primary selection and the clipboard (xsel) and presses Shift+Insert
(or --paste-key). With --control it presses that key MS ms after the paste's first byte reached
the terminal's input queue, watched with select on the terminal's side of the pseudo-terminal,
which it never reads. 2 s (4 s with --load) after that first byte it presses Enter, and again
each second while the program lives, up to five times (after Ctrl+Z, `fg` first), then types
`wc -l <$R; stty -a >$T`. What bash read itself (/proc/PID/task/PID/io, which leaves out its
reaped children's reads) less what was typed is what of the paste reached the shell. With
--probe readline leaves bracketed paste alone (INPUTRC with enable-bracketed-paste off), and a
short paste into `cat -v` at the end shows whether the terminal still marks pastes. --load N
adds N busy loops (stress-ng --cpu N) on the same cores. --table prints a row for each saved
LOG. Each sample of the program's reads also counts the write calls of the program (its
questions to the terminal among them) and of the terminal (to the pseudo-terminal and to X).
--trace DIR attaches strace to the program and the terminal for each round, which slows both.
Debian's xvfb, xdotool, xsel, stress-ng and the terminals are needed, for --shots x11-apps and
netpbm, for --trace strace.
"""

import argparse
import ctypes
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter, defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from paste_gaps import own_selections, x_display  # noqa: E402

PROGRAM = os.path.join(ROOT, "build", "native", "element-entry")
MESSAGE = b"Premere un tasto per continuare . . . "
TERMINALS = {"st": ["st", "-e"], "mlterm": ["mlterm", "-e"], "xterm": ["xterm", "-e"],
             "urxvt": ["urxvt", "-e"], "lxterminal": ["lxterminal", "--no-remote", "-e"]}


def paste_text(size):
    text, n = bytearray(), 1
    while True:
        line = b"echo riga %d >>$R\n" % n
        if len(text) + len(line) > size:
            return bytes(text)
        text += line
        n += 1


PASTE = paste_text(1_000_000)
PASTE_LINES = PASTE.count(b"\n")


def io_of(pid):
    try:
        # The thread's own counts: the process's would add those of the children it reaped.
        with open(f"/proc/{pid}/task/{pid}/io") as f:
            return {k: int(v) for k, v in (line.split(": ") for line in f.read().splitlines())}
    except (FileNotFoundError, ProcessLookupError):
        return None


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except FileNotFoundError:
        return []


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def until(predicate, seconds, step=0.005):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def prompts(path):
    try:
        with open(path) as f:
            return [line.split() for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return []


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def type_text(keys, text):
    keys.xdo.xdo_enter_text_window(keys.handle, ctypes.c_ulong(0), text.encode(), 8000)


def screenshot(path):
    try:
        xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=10).stdout
        pnm = subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, timeout=10).stdout
        with open(path, "wb") as f:
            f.write(subprocess.run(["pnmtopng"], input=pnm, capture_output=True, timeout=10).stdout)
    except Exception as error:  # a missing screenshot is no reason to lose the round
        print("screenshot:", error, file=sys.stderr)


def one_round(keys, work, number, terminal, control, delay_ms, settle, shots, probe=False, load=0,
              paste_key="shift+Insert", trace=None):
    ran, log, stty, marked = (os.path.join(work, f"{name}-{number}") for name in ("ran", "prompts", "stty", "marked"))
    env = dict(os.environ, PS1="$ ", R=ran, S=log, T=stty, M=marked, P=PROGRAM, HISTFILE="", LANG="C.UTF-8",
               PROMPT_COMMAND='echo $? $EPOCHREALTIME $$ >>$S')
    if probe:
        # readline then leaves bracketed paste alone, so that what the pause left shows.
        inputrc = os.path.join(work, "inputrc")
        with open(inputrc, "w") as f:
            f.write("set enable-bracketed-paste off\n")
        env["INPUTRC"] = inputrc
    env.pop("LC_ALL", None)
    emulator = subprocess.Popen(TERMINALS[terminal] + ["bash", "--norc", "--noprofile", "-i"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    owners = []
    out = {"round": number, "terminal": terminal, "control": control, "delay_ms": delay_ms, "notes": []}
    try:
        if not until(lambda: prompts(log), 20):
            raise RuntimeError("bash did not prompt")
        bash = int(prompts(log)[0][2])
        time.sleep(0.2)
        type_text(keys, "$P\n")
        program = until(lambda: next((c for c in children(bash) if comm(c) == "element-entry"), None), 10)
        if not program:
            raise RuntimeError("the program did not start")
        tty = os.readlink(f"/proc/{program}/fd/0")
        if trace:
            for name, pid in ((f"{terminal}-program", program), (terminal, emulator.pid)):
                owners.append(subprocess.Popen(["strace", "-p", str(pid), "-tt", "-s", "24", "-o",
                                                os.path.join(trace, f"{name}-{control or 'paste'}-{number}.txt"),
                                                "-e", "trace=read,write,select,pselect6"], stderr=subprocess.DEVNULL))
            time.sleep(0.5)
        type_text(keys, "".join(f"{i}\n" for i in range(1, 8)))
        wrote = lambda: (io_of(program) or {}).get("wchar", 0)
        prompt_bytes = sum(len(f"Inserisci elemento nel campo {i}\n") for i in range(1, 8))
        if not until(lambda: wrote() >= prompt_bytes + len(MESSAGE) and state_of(program) == "S", 10):
            raise RuntimeError(f"no pause message (wrote {wrote()})")
        owners += own_selections(PASTE)
        time.sleep(0.5)
        keys.xdo.xdo_move_mouse(keys.handle, 40, 40, 0)
        time.sleep(0.1)
        watch = os.open(tty, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
        b0 = io_of(bash)["rchar"]
        p0 = io_of(program)
        out["program_wchar_at_pause"] = p0["wchar"]
        e0 = io_of(emulator.pid)
        samples = []
        sampling = threading.Event()

        def sample():
            last = None
            while not sampling.is_set():
                io = io_of(program)
                if io is None:
                    break
                if (io["rchar"], io["syscw"]) != last:
                    last = (io["rchar"], io["syscw"])
                    e = io_of(emulator.pid) or e0
                    samples.append((time.time(), io["rchar"] - p0["rchar"], io["syscw"] - p0["syscw"],
                                    e["syscw"] - e0["syscw"]))
                time.sleep(0.002)

        sampler = threading.Thread(target=sample)
        sampler.start()
        out["paste_at"] = time.time()
        keys.press(paste_key)
        # urxvt gathers a whole long selection before it sends any of it, which takes seconds.
        got = select.select([watch], [], [], 60)[0]
        out["first_at"] = time.time() if got else None
        if control and got:
            time.sleep(delay_ms / 1000)
            out["control_at"] = time.time()
            out["program_read_at_control"] = (io_of(program) or {"rchar": 0})["rchar"] - p0["rchar"]
            keys.press(control)
        os.close(watch)
        time.sleep(max(0.0, settle - (time.time() - (out["first_at"] or out["paste_at"]))))
        out["bash_read_before_keys"] = io_of(bash)["rchar"] - b0
        out["program_state_after_paste"] = state_of(program)
        last_program_io = io_of(program)
        typed_to_bash = 0
        if control == "ctrl+z":
            if state_of(program) == "T":
                w_stopped = io_of(program)["wchar"]
                before = io_of(bash)["rchar"]
                type_text(keys, "fg\n")
                typed_to_bash += 3
                until(lambda: state_of(program) not in ("T", None) and wrote() >= w_stopped + len(MESSAGE), 3)
                time.sleep(0.3)
                out["fg_bash_read"] = io_of(bash)["rchar"] - before
                out["after_fg_state"] = state_of(program)
                out["after_fg_wrote"] = (io_of(program) or {"wchar": w_stopped})["wchar"] - w_stopped
            else:
                out["notes"].append(f"not stopped after ctrl+z: state {state_of(program)}")
        typed_total = 3 if control == "ctrl+z" and "fg_bash_read" in out else 0
        presses = 0
        while presses < 5 and (presses == 0 or state_of(program) not in (None, "Z", "T")):
            alive = state_of(program) not in (None, "Z", "T")
            last_program_io = io_of(program) or last_program_io
            keys.press("Return")
            presses += 1
            typed_total += 1
            if not alive:
                typed_to_bash += 1
            until(lambda: state_of(program) in (None, "Z"), 1.0)
        out["enter_presses"] = presses
        out["program_read"] = last_program_io["rchar"] - p0["rchar"] if last_program_io else None
        out["program_alive_at_end"] = state_of(program) not in (None, "Z")
        time.sleep(1.0)
        before_cmd = io_of(bash)["rchar"]
        out["bash_read_before_cmd"] = before_cmd - b0
        n_prompts = len(prompts(log))
        command = "wc -l <$R; stty -a >$T\n"
        type_text(keys, command)
        typed_to_bash += len(command)
        typed_total += len(command)
        until(lambda: os.path.exists(stty) and len(prompts(log)) > n_prompts, 5)
        time.sleep(0.3)
        out["bash_read_total"] = io_of(bash)["rchar"] - b0
        out["typed_after_program"] = typed_to_bash
        out["typed_total"] = typed_total
        sampling.set()
        sampler.join()
        out["program_reads"] = samples
        if probe:
            # A short paste into cat -v, which shows the brackets if the terminal still adds them.
            for process in owners:
                process.terminate()
                process.wait()
            owners = own_selections(b"marcatore")
            type_text(keys, "cat -v >$M\n")
            time.sleep(0.5)
            keys.press("shift+Insert")
            time.sleep(0.3)
            keys.press("Return")
            keys.press("ctrl+d")
            until(lambda: len(prompts(log)) > n_prompts + 1, 3)
            try:
                with open(marked) as f:
                    out["marked"] = f.read()
            except FileNotFoundError:
                out["marked"] = None
        if shots:
            screenshot(os.path.join(shots, f"{terminal}-{control or 'paste'}-{delay_ms}-{'load-' if load else ''}{number}.png"))
    finally:
        for process in owners:
            if process.poll() is None:
                process.terminate()
                process.wait()
        try:
            os.killpg(emulator.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            emulator.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(emulator.pid, signal.SIGKILL)
            emulator.wait()
    out["ran"] = count_lines(ran)
    out["prompts"] = prompts(log)
    try:
        with open(stty) as f:
            out["stty"] = f.read()
    except FileNotFoundError:
        out["stty"] = None
    return out


ORDER = {"st": 0, "mlterm": 1, "xterm": 2, "lxterminal": 3, "urxvt": 4}


def to_bash(r):
    typed = r.get("typed_total", r["typed_after_program"])
    back = r["control"] == "ctrl+z" and r.get("after_fg_state") == "S"
    return r["bash_read_total"] - typed + (1 if back else 0)


def last_read(r):
    """When the program last read before it ended or stopped (bash's next prompt), or None."""
    if len(r["prompts"]) < 2:
        return None
    ended = float(r["prompts"][1][1])
    reads = [(t, read) for t, read, *_ in r["program_reads"] if t < ended]
    # A sample may count a write alone: the read is the first sample with the last count.
    return next((t for t, read in reads if read == reads[-1][1]), None)


def table(paths):
    """Prints a table for each trial: the rounds of the same terminal, load and key together."""
    groups, void = defaultdict(list), Counter()
    for path in paths:
        with open(path) as handle:
            d = json.load(handle)
        if d.get("probe"):
            continue
        trial = d["control"] or "paste"
        key = (trial, d["terminal"], d["load"], d["delay_ms"] if d["control"] else 0)
        # A round whose paste never reached the terminal before the keys is left out, and counted.
        groups[key] += [r for r in d["results"] if "error" not in r and r["first_at"]]
        void[key] += sum(1 for r in d["results"] if "error" in r or not r["first_at"])
    for trial in ("paste", "ctrl+c", "ctrl+backslash", "ctrl+z"):
        if not any(k[0] == trial for k in groups):
            continue
        print(f"\n### {trial}\n")
        if trial == "ctrl+z":
            print("| terminal | load | key at | rounds | bash ran pasted lines: rounds (lines) | pause ended before the paste (paste bytes at bash) | stopped (148) | back and asking after fg | then a key: status 0 | acted at once / after 250 ms silence | last read before the stop, ms after first byte, median (max) |")
            print("|---|---|---|---|---|---|---|---|---|---|---|")
        else:
            print("| terminal | load | key at | rounds | bash ran pasted lines: rounds (lines) | pause ended before the paste (paste bytes at bash) | status (rounds) | acted at once / after 250 ms silence | last read, then pause end, ms after first byte, median (max) |")
            print("|---|---|---|---|---|---|---|---|---|")
        for key in sorted((k for k in groups if k[0] == trial), key=lambda k: (k[2], ORDER[k[1]], k[3])):
            rs = groups[key]
            _, terminal, load, delay = key
            ran = sorted(r["ran"] for r in rs if r["ran"])
            early = []
            once = held = 0
            for r in rs:
                b = to_bash(r)
                # After a paste alone, bash also reads the keys pressed while mlterm held the rest
                # back, which the pause gives back: there the pause ended early if it read less.
                read = r["program_reads"][-1][1] if r["program_reads"] else 0
                if (b > 0 and r["control"]) or (not r["control"] and (r["ran"] or read < len(PASTE) + 12)):
                    early.append(max(b, 0))
                    if r.get("control_at") and len(r["prompts"]) > 1:
                        if float(r["prompts"][1][1]) - r["control_at"] < 0.010:
                            once += 1
                        else:
                            held += 1
            ranc = f"{len(ran)}" + (f" ({ran[0]}–{ran[-1]})" if len(ran) > 1 else f" ({ran[0]})" if ran else "")
            earlyc = f"{len(early)}" + (f" ({min(early)}–{max(early)} B)" if len(early) > 1 else f" ({early[0]} B)" if early else "")
            loadc = f"{load} busy loops" if load else "idle"
            nrounds = f"{len(rs)}" + (f" (+{void[key]} void)" if void[key] else "")
            at = f"{delay} ms" if trial != "paste" else "-"
            lasts = sorted((last_read(r) - r["first_at"]) * 1000 for r in rs if last_read(r))
            lastc = f"{lasts[len(lasts)//2]:.0f} ({lasts[-1]:.0f})" if lasts else "-"
            mech = f"{once} / {held}" if trial != "paste" else "-"
            if trial == "ctrl+z":
                stopped = sum(1 for r in rs if r["program_state_after_paste"] == "T")
                back = sum(1 for r in rs if r.get("after_fg_state") == "S" and r.get("after_fg_wrote", 0) >= 38)
                zero = sum(1 for r in rs if len(r["prompts"]) > 2 and r["prompts"][1][0] == "148"
                           and r.get("after_fg_state") == "S" and r["prompts"][2][0] == "0")
                print(f"| {terminal} | {loadc} | {at} | {nrounds} | {ranc} | {earlyc} | {stopped} | {back} | {zero} | {mech} | {lastc} |")
            else:
                st = Counter(r["prompts"][1][0] if len(r["prompts"]) > 1 else "?" for r in rs)
                ends = sorted((float(r["prompts"][1][1]) - r["first_at"]) * 1000 for r in rs if len(r["prompts"]) > 1 and r["first_at"])
                endc = f"{lastc}, {ends[len(ends)//2]:.0f} ({ends[-1]:.0f})" if ends else "-"
                print(f"| {terminal} | {loadc} | {at} | {nrounds} | {ranc} | {earlyc} | {', '.join(f'{k}: {v}' for k, v in sorted(st.items()))} | {mech} | {endc} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--terminal", choices=sorted(TERMINALS))
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=24)
    parser.add_argument("--control")
    parser.add_argument("--delay", type=int, default=0)
    parser.add_argument("--shots")
    parser.add_argument("--trace")
    parser.add_argument("--probe", action="store_true")
    parser.add_argument("--paste-key", default="shift+Insert", help="or button2, a middle click")
    parser.add_argument("--table", action="store_true", help="tabulate saved logs instead")
    parser.add_argument("out", nargs="+")
    args = parser.parse_args()
    if args.table:
        table(args.out)
        return
    if len(args.out) != 1 or not args.terminal:
        parser.error("one LOG and --terminal are needed for a run")
    settle = 4.0 if args.load else 2.0
    results = []
    with x_display(args.load) as keys, tempfile.TemporaryDirectory(prefix="ee-") as work:
        for number in range(args.rounds):
            try:
                result = one_round(keys, work, number, args.terminal, args.control, args.delay, settle,
                                   args.shots, args.probe, args.load, args.paste_key, args.trace)
            except RuntimeError as error:
                result = {"round": number, "error": str(error)}
            results.append(result)
            print(json.dumps({k: v for k, v in result.items() if k not in ("stty", "prompts")}),
                  file=sys.stderr, flush=True)
    with open(args.out[0], "w") as f:
        json.dump({"terminal": args.terminal, "load": args.load, "control": args.control,
                   "delay_ms": args.delay, "probe": args.probe, "paste_key": args.paste_key, "cores": sorted(os.sched_getaffinity(0)), "paste_bytes": len(PASTE),
                   "paste_lines": PASTE_LINES, "results": results}, f)


if __name__ == "__main__":
    main()
