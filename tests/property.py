#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""A property test of the pause at a terminal: random streams of input events, written to
the program at a pseudo-terminal whole or in pieces, checked against a model of the pause's
rules.

usage: property.py SEED COUNT COMMAND...

Each case sends events that the pause must drop (mouse and focus reports, strings, replies,
control functions), then one that ends it (a key, a character, malformed UTF-8, a paste),
then maybe type-ahead. The model says which bytes the shell's next read gets and which of
them the terminal shows. A share of the cases runs where the program may not put bytes back,
through the launcher that ELEMENT_ENTRY_DENY_TIOCSTI names. The same SEED gives the same
cases; COUNT may be FIRST:END to run only those of the COUNT cases, as a failure suggests.
"""

import base64
import collections
import multiprocessing
import os
import random
import re
import sys
import time

from harness import ENV, FIELDS, POSIX_PAUSE, Failure, Skip, emulator, escaped, prompts, run_cases

from e2e import SHELL, Arrivals, Terminal, denying_tiocsti, skip_unless_put_back_works

import pexpect

TIMEOUT = 20    # seconds: a bound for "runs straight through", never a measure
# Cases side by side. Each one waits most of its time, on the terminal and on the pause's
# timed waits, so that three for each processor this run may use keep on time: on two cores,
# six take the stress run's 8000 cases on a sanitizer build in a third of the time that two
# take, with no write late. A program under emulation keeps its processor busy, so there one
# for each processor.
PROCESSORS = len(os.sched_getaffinity(0))


def workers(command):
    return min(6, PROCESSORS if emulator(command) else 3 * PROCESSORS)
# seconds: a gap between the arrivals of two writes' bytes longer than this may outlast the
# pause's 50 ms wait for the rest of a key, which the streams' own gaps, at most 10 ms, never do.
LATE = 0.04
RUNS_WHEN_LATE = 3
# seconds: a bound for the pause to end once the stream is written, where its own longest
# wait is 1 s.
ENDS = 10

# A case's outcome, and the bits of what was wrong in a failed one; RERUN marks a case
# that passed only once its writes came on time.
PASSED, SKIPPED, READ, SHOWN, STATUS, OTHER, RERUN = 1, 2, 4, 8, 16, 32, 64

# The shell reports the program's status, then what its next read gets, in hexadecimal.
SCRIPT = r"""
"$@"
echo "status=$?"
IFS= read -r rest
echo "left=$(printf '%s' "$rest" | od -An -v -tx1 | tr -d ' \n')."
"""

ESC = b"\x1b"
CSI = b"\x1b["
ST = b"\x1b\\"

# The kernel hands a longer write of a pseudo-terminal to the reader in pieces of this size,
# so that a piece of it may be queued before the rest.
WRITE_LIMIT = 2048
# More than this queued behind a character is type-ahead that the pause leaves alone.
TYPE_AHEAD_LIMIT = 1024


def utf8(text):
    return text.encode("utf-8")


# --- Events -------------------------------------------------------------------

# An event's bytes, where a write may end within it (offsets after which the pause waits
# for the rest), and the names it is counted under.
Event = collections.namedtuple("Event", "data cuts tags")

# The event that ends the pause: how many bytes of what follows it the pause looks at (a
# function of those bytes), the bytes that follow it at once as part of what it was sent
# with (the byte that shows a sequence ill-formed), whether type-ahead may follow, and
# whether the type-ahead must begin with a letter of ASCII.
Ending = collections.namedtuple("Ending", "event look extra type_ahead plain_next")


def anywhere(data):
    return frozenset(range(1, len(data)))


def code_point(data):
    """The bytes of the code point that data begins with, or of its ill-formed start up to
    and including the first byte that shows it ill-formed (Unicode's maximal subparts)."""
    if not data:
        return 0
    lead = data[0]
    if lead < 0x80:
        return 1
    forms = {0xE0: (2, 0xA0, 0xBF), 0xED: (2, 0x80, 0x9F), 0xF0: (3, 0x90, 0xBF),
             0xF4: (3, 0x80, 0x8F)}
    if 0xC2 <= lead <= 0xDF:
        need, low, high = 1, 0x80, 0xBF
    elif 0xE0 <= lead <= 0xEF:
        need, low, high = forms.get(lead, (2, 0x80, 0xBF))
    elif 0xF0 <= lead <= 0xF4:
        need, low, high = forms.get(lead, (3, 0x80, 0xBF))
    else:
        return 1    # C0, C1, F5 to FF, or a stray continuation byte
    for index in range(1, need + 1):
        if index >= len(data):
            return len(data)
        if not (low if index == 1 else 0x80) <= data[index] <= (high if index == 1 else 0xBF):
            return index + 1
    return need + 1


def after_character(rest):
    """A character is extended by the code point after it, so the pause looks at that one,
    if it is queued, unless more than the limit is queued."""
    return 0 if len(rest) > TYPE_AHEAD_LIMIT else code_point(rest)


def nothing(rest):
    return 0


def one_byte(rest):
    return min(len(rest), 1)


def field_1005(rng):
    if rng.random() < 0.6:
        return bytes([rng.randint(0x21, 0x7F)])
    return utf8(chr(rng.randint(0x80, 0x7FF)))


def mouse_x10(rng):
    if rng.random() < 0.4:
        fields = [rng.choice(b"\x20\x21\x22\x23\x40\x43\x60"), rng.randint(0xC2, 0xDF),
                  rng.randint(0x80, 0xBF)]
    else:
        fields = [rng.choice([rng.randint(0x20, 0x7F), rng.randint(0x80, 0xFF), 0x00]) for _ in range(3)]
    # A click at columns 162-191 and rows 96-159, whose two bytes also read as one UTF-8
    # coordinate.
    large = 0xC2 <= fields[1] <= 0xDF and 0x80 <= fields[2] <= 0xBF
    data = CSI + b"M" + bytes(fields)
    both = large or 0xC2 <= fields[0] <= 0xDF and 0x80 <= fields[1] <= 0xBF or open_1005(data)
    tags = ("X10 click",) + (("X10 click also read as mode 1005",) if both else ()) \
        + (("X10 click in a large window",) if large else ())
    return Event(data, frozenset(range(1, 6)), tags)


def open_1005(data):
    """Whether the three bytes of an X10 report are also the start of a longer mode-1005
    report, which bytes that follow in the same write would continue."""
    fields, index = 0, 3
    while index < len(data):
        byte = data[index]
        if 0x20 <= byte <= 0x7F:
            index += 1
        elif 0xC2 <= byte <= 0xDF and index + 1 < len(data) and 0x80 <= data[index + 1] <= 0xBF:
            index += 2
        elif 0xC2 <= byte <= 0xDF and index + 1 == len(data):
            return True
        else:
            return False
        fields += 1
    return fields < 3


def mouse_1005(rng):
    fields = [bytes([rng.choice(b"\x20\x21\x22\x23\x40\x60")]), field_1005(rng), field_1005(rng)]
    data = CSI + b"M" + b"".join(fields)
    # The pause waits for a field while it has fewer than three bytes, and for the second
    # byte of a two-byte field; past three bytes the report must be in the same write.
    cuts = {1, 2, 3, 4, 5} | {index + 1 for index in range(3, len(data)) if 0xC2 <= data[index] <= 0xDF}
    return Event(data, frozenset(cut for cut in cuts if cut < len(data)), ("mode-1005 click",))


def mouse_sgr(rng):
    data = b"\x1b[<%d;%d;%d%c" % (rng.choice([0, 1, 2, 3, 32, 35, 64, 65]), rng.randint(1, 500),
                                 rng.randint(1, 300), rng.choice(b"Mm"))
    return Event(data, anywhere(data), ("SGR mouse report",))


def mouse_urxvt(rng):
    data = b"\x1b[%d;%d;%dM" % (rng.choice([32, 33, 34, 35, 64, 65, 96]), rng.randint(1, 500),
                               rng.randint(1, 300))
    return Event(data, anywhere(data), ("urxvt mouse report",))


def focus(rng):
    data = CSI + rng.choice([b"I", b"O"])
    return Event(data, anywhere(data), ("focus report",))


TITLE_WORDS = ["vim", "riga", "città", "perché", "Straße", "Ωμέγα", "жук", "中文", "😀", "~/src", "a=b"]


def string_end(rng):
    return rng.choice([b"\x07", ST, ST, b"\x18"])


def osc(rng):
    kind = rng.random()
    if kind < 0.25:
        # A clipboard reply of several kB, as a terminal sends for a large selection.
        size = rng.randint(3000, 7000)
        data = b"\x1b]52;c;" + base64.b64encode(rng.randbytes(size)) + string_end(rng)
        tags = ("OSC string", "long OSC string (over 4 kB)")
    elif kind < 0.6:
        data = b"\x1b]%d;rgb:%04x/%04x/%04x" % (rng.choice([10, 11, 12, 4]), rng.randrange(65536),
                                               rng.randrange(65536), rng.randrange(65536)) + string_end(rng)
        tags = ("OSC string",)
    else:
        title = " ".join(rng.choice(TITLE_WORDS) for _ in range(rng.randint(1, 8)))
        data = b"\x1b]" + rng.choice([b"0;", b"2;", b"l", b"L"]) + utf8(title) + string_end(rng)
        tags = ("OSC string",)
    return Event(data, anywhere(data), tags)


def other_string(rng):
    data = rng.choice([b"\x1bP1$r0m", b"\x1bP>|XTerm(379)", b"\x1bP1+r544e=787465726d", b"\x1bP!|00000000",
                       b"\x1b_Gi=31;OK", b"\x1bXsome text", b"\x1b^private"]) + string_end(rng)
    return Event(data, anywhere(data), ("DCS, APC, SOS or PM string",))


def control_function(rng):
    data = rng.choice([b"\x1b(B", b"\x1b)0", b"\x1b(0", b"\x1b%G", b"\x1b#8", b"\x1b F"])
    return Event(data, anywhere(data), ("ESC ( B and the like",))


def reply(rng):
    kind = rng.randrange(7)
    if kind == 0:
        data = b"\x1b[?%d;%sc" % (rng.choice([62, 64, 65]), b";".join(
            b"%d" % n for n in rng.sample([1, 2, 6, 9, 15, 18, 21, 22], rng.randint(1, 5))))
    elif kind == 1:
        data = b"\x1b[>%d;%d;0c" % (rng.choice([0, 1, 41, 61, 65]), rng.randint(1, 400))
    elif kind == 2:
        data = b"\x1b[?%d;%d$y" % (rng.choice([1, 7, 25, 1000, 1004, 1006, 2004, 2026]), rng.randint(0, 4))
    elif kind == 3:
        # A mode report without the marker: the byte after its $ is not waited for.
        data = b"\x1b[%d;%d$y" % (rng.choice([4, 12, 20]), rng.randint(0, 4))
        return Event(data, frozenset(range(1, len(data) - 1)), ("terminal reply",))
    elif kind == 4:
        row = rng.randint(1, 60)
        column = rng.choice([1] + list(range(17, 201))) if row == 1 else rng.randint(1, 200)
        data = b"\x1b[%d;%dR" % (row, column)
    elif kind == 5:
        data = rng.choice([b"\x1b[0n", b"\x1b[3n", b"\x1b[?%d;%d;1R" % (rng.randint(1, 60), rng.randint(1, 200))])
    else:
        data = rng.choice([b"\x1b[8;%d;%dt" % (rng.randint(10, 60), rng.randint(40, 200)),
                           b"\x1b[4;%d;%dt" % (rng.randint(100, 999), rng.randint(100, 1999)), b"\x1b[1t"])
    return Event(data, anywhere(data), ("terminal reply",))


DROPPED = [(mouse_x10, 3), (mouse_1005, 2), (mouse_sgr, 2), (mouse_urxvt, 1), (focus, 2), (osc, 2),
           (other_string, 1), (control_function, 1), (reply, 3)]


# --- Events that end the pause ------------------------------------------------

CHARACTERS = ["à", "é", "ñ", "ß", "€", "中", "e\u0301", "a\u0308\u0301", "o\u0302\u0323", "z" + "\u0336" * 12,
              "🇮🇹", "🇫🇷", "👍🏽", "👋🏿", "👨\u200d👩\u200d👧", "👩\u200d❤\ufe0f\u200d👨", "❤\ufe0f", "कि", "क्",
              "நி", "😀", "𝄞", "𠀋"]

# Control keys but the three that send signals (Ctrl+C, Ctrl+\ and Ctrl+Z), Enter and Esc.
CONTROLS = [bytes([n]) for n in range(0x20) if n not in (0x03, 0x0D, 0x1A, 0x1B, 0x1C)] + [b"\x7f"]

KEYS = [b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D", b"\x1b[H", b"\x1b[F", b"\x1b[Z", b"\x1b[2~", b"\x1b[3~",
        b"\x1b[5~", b"\x1b[15~", b"\x1b[24~", b"\x1b[1;5A", b"\x1b[1;2D", b"\x1b[3;5~", b"\x1b[27;5;13~",
        b"\x1b[13;2u", b"\x1bOP", b"\x1bOQ", b"\x1bOA", b"\x1bOM", b"\x1bO2P", b"\x1bO5S", b"\x1b[[A",
        b"\x1b[[E"]

# Malformed UTF-8: the maximal subpart that ends the pause and the bytes sent with it after it.
ILL_FORMED = [(b"\xc0", b"\xaf"), (b"\xc1", b"\xbf"), (b"\xc0", b""), (b"\xf5", b"\x80\x80\x80"), (b"\xf8", b""),
              (b"\xfe", b""), (b"\xff", b""), (b"\x80", b""), (b"\x9c", b""), (b"\xbf", b"\xbf"),
              (b"\xe0", b"\x80"), (b"\xed", b"\xa0\x80"), (b"\xf0", b"\x80"), (b"\xf4", b"\x90"),
              (b"\xe2\x82", b""), (b"\xf0\x9f\x98", b""), (b"\xc3", b""), (b"\xe2", b"")]


def end_letter(rng):
    data = bytes([rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 .,-+/=")])
    return Ending(Event(data, frozenset(), ("ends: letter",)), after_character, b"", True, False)


def end_character(rng):
    data = utf8(rng.choice(CHARACTERS))
    return Ending(Event(data, frozenset(), ("ends: character",)), after_character, b"", True, False)


def end_control(rng):
    if rng.random() < 0.3:
        # The terminal maps Enter's CR to LF (icrnl, its default) before the pause reads it,
        # and nothing extends LF.
        return Ending(Event(b"\r", frozenset(), ("ends: Enter",)), nothing, b"", True, False)
    data = rng.choice(CONTROLS)
    return Ending(Event(data, frozenset(), ("ends: control key",)), nothing, b"", True, False)


def end_ill_formed(rng):
    data, extra = rng.choice(ILL_FORMED)
    # After a truncated sequence only a byte that cannot continue it may follow, and the pause
    # reads that byte to see the sequence end; nothing extends a whole ill-formed subpart.
    truncated = code_point(data + b"\x80\x80\x80") > len(data)
    return Ending(Event(data, frozenset(), ("ends: malformed UTF-8",)), one_byte if truncated else nothing,
                  extra, True, truncated)


def end_key(rng):
    data = rng.choice(KEYS)
    if rng.random() < 0.3:
        data = b"\x1b[1;%dR" % rng.randint(2, 16)     # xterm's F3 with modifiers
    if rng.random() < 0.15:
        # Alt with a key, Esc-prefixed: the byte after ESC ESC is not waited for.
        data = ESC + data
        cuts = frozenset({1} | set(range(3, len(data))))
    else:
        cuts = anywhere(data)
    return Ending(Event(data, cuts, ("ends: key",)), nothing, b"", True, False)


def end_cut_short(rng):
    # A key whose rest never comes: the pause takes what came for it after its brief wait.
    data = rng.choice([b"\x1b[", b"\x1b[1;", b"\x1b[15", b"\x1bO", b"\x1b[M", b"\x1b[[", b"\x1b[3;5"])
    return Ending(Event(data, anywhere(data), ("ends: key cut short",)), nothing, b"", False, False)


def end_rxvt(rng):
    data = b"\x1b[%d$" % rng.choice([2, 3, 5, 6, 7, 8, 23, 24])
    return Ending(Event(data, frozenset(range(1, len(data))), ("ends: rxvt's shifted key",)), one_byte, b"",
                  True, True)


def end_alt(rng):
    if rng.random() < 0.15:
        return Ending(Event(ESC + ESC, frozenset({1}), ("ends: Alt+Esc",)), nothing, b"", False, False)
    data = ESC + utf8(rng.choice(list("abcdefghijklmnopqrstuvwxyz0123456789") + ["à", "é", "ß"]))
    return Ending(Event(data, frozenset({1}), ("ends: Alt+key",)), after_character, b"", True, False)


def end_esc(rng):
    return Ending(Event(ESC, frozenset(), ("ends: Esc alone",)), nothing, b"", False, False)


PASTE_WORDS = ["riga", "di", "una", "incollatura", "città", "perché", "ß", "€", "中文", "😀", "e\u0301", "x=1;",
               "\t", "\n", "\r", "  "]


def paste_text(rng, size):
    words = []
    while sum(len(utf8(word)) for word in words) < size:
        words.append(rng.choice(PASTE_WORDS))
    return utf8(" ".join(words))


def end_paste(rng):
    pieces = 1 if rng.random() < 0.5 else rng.randint(2, 10)
    size = rng.choice([0, 20, 300, 1500]) if pieces == 1 else rng.choice([30, 400, 1200])
    data = b"".join(b"\x1b[200~" + paste_text(rng, rng.randint(0, size)) + b"\x1b[201~" for _ in range(pieces))
    tag = "ends: bracketed paste" if pieces == 1 else "ends: paste in bracketed pieces"
    return Ending(Event(data, anywhere(data), (tag,)), one_byte, b"", True, False)


ENDINGS = [(end_letter, 3), (end_character, 4), (end_control, 2), (end_ill_formed, 3), (end_key, 3),
           (end_cut_short, 1), (end_rxvt, 1), (end_alt, 2), (end_esc, 1), (end_paste, 3)]

TYPED_FIRST = list("abcdefghijklmnopqrstuvwxyz0123456789") + ["à", "é", "Ω", "ж", "中", "😀"]
TYPED_WORDS = ["echo", "ls", "-l", "città", "perché", "Straße", "жук", "中文", "😀", "e\u0301", "'a b'", "$HOME",
               "x\\y", "#", ";", "  "]


def type_ahead(rng, size, plain):
    first = rng.choice("abcdefghijklmnopqrstuvwxyz") if plain else rng.choice(TYPED_FIRST)
    text = first
    while len(utf8(text)) < size:
        text += rng.choice([" ", ""]) + rng.choice(TYPED_WORDS)
    return utf8(text)


def pick(rng, table):
    makers, weights = zip(*table)
    return rng.choices(makers, weights)[0](rng)


# --- Cases --------------------------------------------------------------------

Case = collections.namedtuple("Case", "index denied writes left shown tags")


def generate(seed, index):
    """A case: the writes (seconds to wait before each, and its bytes), what the shell's next
    read must get, and what the terminal must show of it (None where that is not certain)."""
    rng = random.Random(f"{seed}/{index}")
    denied = rng.random() < 0.25
    dropped = [pick(rng, DROPPED) for _ in range(rng.choice([0, 1, 1, 2, 3, 4, 6, 10]))]
    ending = pick(rng, ENDINGS)
    if dropped and "X10 click" in dropped[-1].tags and open_1005(dropped[-1].data) \
            and not ending.event.data.startswith(ESC):
        # A report that a byte of the ending event could continue is kept apart from it by
        # another report, since what continues it is not the pause's own choice here.
        dropped.append(focus(rng))
    tags = {tag for event in dropped for tag in event.tags} | set(ending.event.tags)

    typed = b""
    if ending.type_ahead and rng.random() < 0.7:
        # Long type-ahead only after a character of one code point, where nothing else is read.
        single = len(ending.event.data.decode("utf-8", "replace")) == 1 and not ending.plain_next
        long_one = ending.look is after_character and single and not ending.extra and rng.random() < 0.1
        typed = type_ahead(rng, rng.randint(1100, 1800) if long_one else rng.choice([1, 3, 12, 60, 300]),
                           ending.plain_next)
    rest = ending.extra + typed
    late = b""
    if typed and not denied and len(rest) <= 400 and rng.random() < 0.2:
        late = type_ahead(rng, rng.randint(10, 60), False)
    tags.add("no type-ahead" if not rest else "long type-ahead (over 1 kB)" if len(rest) > TYPE_AHEAD_LIMIT
             else "type-ahead")
    if late:
        tags.add("type-ahead in two writes")
    tags.add("put back forbidden" if denied else "put back")

    # The stream, and the offsets where a write may end.
    stream, cuts, spans = b"", set(), []
    for event in dropped + [ending.event]:
        spans.append((len(stream), len(stream) + len(event.data), event))
        cuts |= {len(stream) + cut for cut in event.cuts} | {len(stream)}
        stream += event.data
    cuts.discard(0)
    whole = rng.random() < 0.3
    bounds = set() if whole else set(rng.sample(sorted(cuts), min(len(cuts), rng.choice([1, 2, 4, 8, 16, 32]))))
    if len(rest) > TYPE_AHEAD_LIMIT:
        bounds.add(spans[-1][0])
    # No write longer than the kernel hands over at once: a longer one is cut where the
    # pause waits, as late as it can be.
    start = 0
    for end in sorted(bounds) + [len(stream)]:
        while end - start + (len(rest) if end == len(stream) else 0) > WRITE_LIMIT:
            inside = [cut for cut in cuts if start < cut <= start + WRITE_LIMIT - 100]
            if not inside:
                break
            start = max(inside)
            bounds.add(start)
        start = end
    bounds = [0] + sorted(bounds) + [len(stream)]
    writes = []
    for number, (start, end) in enumerate(zip(bounds, bounds[1:])):
        gap = 0.0 if number == 0 or whole else rng.choice([0.0, rng.uniform(0, 0.002), rng.uniform(0, 0.01)])
        if end == len(stream) and start > WRITE_LIMIT:
            # What comes before is read before the last write, so that all of that one is
            # queued when the pause looks past the ending event.
            gap = max(gap, rng.uniform(0.002, 0.01))
        writes.append((gap, stream[start:end] + (rest if end == len(stream) else b"")))
    if late:
        writes.append((rng.uniform(0, 0.001), late))
    for start, end, event in spans:
        if "terminal reply" in event.tags and any(start < bound < end for bound in bounds):
            tags.add("reply split across writes")
            if any(start < bound < end and stream[bound - 1] == ord("$") for bound in bounds):
                tags.add("reply split after its $")
        if "mode-1005 click" in event.tags and any(start < bound < end and 0xC2 <= stream[bound - 1] <= 0xDF
                                                   for bound in bounds):
            tags.add("mode-1005 field split across writes")
    tags.add("written in pieces" if len(writes) > 1 and not whole else "written whole")

    looked = ending.look(rest)
    left = (rest[looked:] if denied else rest) + late
    # More than the limit queued where the pause looks is left alone, unshown; but the kernel
    # may hand a long write over in pieces, and then the pause may see less and put it all back.
    # A long type-ahead comes in several writes, and what arrives once the pause has given
    # the terminal back shows as typed: some end of it.
    long = len(rest) > TYPE_AHEAD_LIMIT
    shown = (None if late else (rest,) if rest and not denied and not long
             else tuple(rest[n:] for n in range(len(rest) + 1)) if long else (b"",))
    return Case(index, denied, writes, left, shown, sorted(tags))


# --- Running a case -----------------------------------------------------------

class Session(Terminal):
    """The program under the reporting shell at a pseudo-terminal, and all it showed."""

    def __init__(self, command):
        super().__init__([SHELL, "-c", SCRIPT, "sh"] + command, "posix", ENV)

    def text(self):
        return self.raw.replace(b"\r", b"")

    def wait_for(self, pattern, what, seconds=TIMEOUT):
        end = time.monotonic() + seconds
        while True:
            found = re.search(pattern, self.text(), re.S)
            if found:
                return found
            left = end - time.monotonic()
            if left <= 0:
                raise Failure(f"{what}: not seen in {seconds} s\n  screen: {escaped(self.text()[-600:])}")
            try:
                self.raw += self.child.read_nonblocking(65536, timeout=min(left, 0.1))
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                self.raw += self.rest()
                found = re.search(pattern, self.text(), re.S)
                if found:
                    return found
                raise Failure(f"{what}: the shell ended first\n  screen: {escaped(self.text()[-600:])}")



def described(case, seed, count, command):
    lines = [f"rerun: property.py {seed} {case.index}:{case.index + 1} (of {count}) {' '.join(command)}",
             "put back: " + ("forbidden" if case.denied else "allowed"), "writes:"]
    lines += [f"  after {gap * 1000:.2f} ms: {escaped(data, 400)}" for gap, data in case.writes]
    return "\n".join(lines)


def run_case(case, command):
    """Runs a case; returns what was wrong, as (kind, what, expected, actual), and the runs it
    took. A case whose writes came later than the rules' waits allow, as on a loaded machine,
    proves nothing when it fails, and runs again; any other failure stands."""
    for runs in range(1, RUNS_WHEN_LATE + 1):
        wrong, late = run_once(case, command)
        if not wrong or not late:
            break
    return wrong, runs


def run_once(case, command):
    """Runs a case; returns what was wrong, and whether a write came too late for the rules'
    waits to hold."""
    if case.denied:
        command = denying_tiocsti(command)
    elif case.left:
        skip_unless_put_back_works(command)
    with Session(command) as term:
        term.wait_for(re.escape(utf8(prompts(1, 1))), "the first prompt")
        term.send(b"x\r")
        message = utf8(POSIX_PAUSE)
        term.wait_for(re.escape(utf8(prompts(2, FIELDS)) + message) + rb"\Z", "the pause's message")
        # Late by when the bytes reached the terminal's queue: the gaps are looked through, not
        # counted as meant, so that any gap past LATE is one.
        with Arrivals(term, LATE) as arrivals:
            for gap, data in case.writes:
                arrivals.look(time.monotonic() + gap)
                try:
                    arrivals.send(data)
                except OSError as error:
                    raise Failure(f"writing the stream: {error}; the shell ended before it was written\n"
                                  f"  screen: {escaped(term.text()[-600:])}") from None
            late = arrivals.late()
        status = term.wait_for(re.escape(message) + rb"(.*?)status=(\d+)\n",
                               "the pause ends and the shell reports", ENDS)
        term.send(b"\r")
        got = term.wait_for(rb"status=\d+\n.*left=([0-9a-f]*)\.\n", "the shell's next line")
        # The shell ends once it has said so, and a terminal seen to end closes at once.
        try:
            term.child.expect(pexpect.EOF, timeout=TIMEOUT)
            term.child.wait()
        except pexpect.ExceptionPexpect:
            pass
        actual = bytes.fromhex(got.group(1).decode())
        wrong = []
        if status.group(2) != b"0":
            wrong.append((STATUS, "exit status", b"0", status.group(2)))
        if actual != case.left:
            wrong.append((READ, "what the shell's next read got", case.left, actual))
        if case.shown is not None and status.group(1) not in [b"\n" + shown for shown in case.shown]:
            wrong.append((SHOWN, "what the terminal showed after the pause's message, before the shell's line",
                          " or ".join(repr(b"\n" + shown) for shown in case.shown[:3]), status.group(1)))
        return wrong, late


def main(argv):
    if len(argv) < 4 or not argv[1].isdigit():
        sys.exit(__doc__)
    seed, count, command = int(argv[1]), argv[2], argv[3:]
    first, _, end = count.partition(":")
    total = int(first) if not end else None
    first, end = (0, total) if not end else (int(first), int(end))
    cases = [generate(seed, index) for index in range(first, end)]
    # Written by the worker that ran the case: PASSED, SKIPPED, or what was wrong.
    outcomes = multiprocessing.get_context("fork").RawArray("b", len(cases))

    def runner(number, case):
        def run():
            outcomes[number] = OTHER
            try:
                wrong, runs = run_case(case, command)
            except Skip:
                outcomes[number] = SKIPPED
                raise
            except Failure as failure:
                raise Failure(f"{failure}\n{described(case, seed, count, command)}") from None
            if wrong:
                outcomes[number] = sum({kind for kind, *_ in wrong})
                raise Failure("\n".join(f"{what}\n  expected: {escaped(expected, 600)}\n"
                                        f"  actual:   {escaped(actual, 600)}" for _, what, expected, actual in wrong)
                              + "\n" + described(case, seed, count, command))
            outcomes[number] = PASSED if runs == 1 else PASSED | RERUN
            return f"passed only on run {runs}, its earlier runs' writes late" if runs > 1 else None
        return run

    named = [(f"seed {seed} case {case.index}: {', '.join(tag for tag in case.tags if tag.startswith('ends: '))}",
              runner(number, case)) for number, case in enumerate(cases)]
    status = run_cases("property", named, workers(command))

    tally = collections.defaultdict(collections.Counter)
    for number, case in enumerate(cases):
        for tag in case.tags:
            tally[tag]["cases"] += 1
            outcome = outcomes[number] & ~RERUN
            if outcome in (PASSED, SKIPPED):
                tally[tag][outcome] += 1
            else:
                tally[tag]["failed"] += 1
                for kind in (READ, SHOWN, STATUS, OTHER):
                    tally[tag][kind] += bool(outcome & kind)
    columns = [("cases", "cases"), ("passed", PASSED), ("failed", "failed"), ("read", READ), ("shown", SHOWN),
               ("status", STATUS), ("other", OTHER), ("skipped", SKIPPED)]
    print("\nCases per kind; of the failed, how many the shell's read, the screen, the exit status or "
          "something else (no end, an error) failed:")
    print(f"{'kind':<36}" + "".join(f"{title:>8}" for title, _ in columns))
    for tag in sorted(tally, key=lambda tag: (not tag.startswith("ends: "), tag)):
        print(f"{tag:<36}" + "".join(f"{tally[tag][key]:>8}" for _, key in columns))
    reruns = [case.index for number, case in enumerate(cases) if outcomes[number] & RERUN]
    print(f"\nPassed only on a rerun, after writes that came late: {len(reruns)}"
          + (f" (cases {', '.join(map(str, reruns))})" if reruns else ""))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
