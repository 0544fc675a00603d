// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// The pause's scanner against a table of its rules, with no clock: each case is the bytes the
// terminal sends, in pieces that come at once, later within the wait, or after the wait ran
// out; then the events that the scanner makes of them, up to the first that ends the pause,
// and what is left for the shell.
//
// usage: scanner-table

#include "input_event.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using input_event::Scanner;
using input_event::Wait;

// When a piece comes: with the one before, as one write; later, while the scanner still
// waits; or once its wait ran out, so that it decided with what it had.
enum class Comes { at_once, later, after_wait };

struct Piece {
    std::string bytes;
    Comes comes = Comes::at_once;
};

struct Case {
    const char *name;
    std::vector<Piece> input;
    // Each event's length, + where it ends the pause and - where it is dropped; "waits" once
    // the scanner waits for ever for what never comes.
    const char *events;
    std::string left;
    bool utf8 = true;
};

const std::string esc = "\x1b";
const std::string csi = "\x1b[";

std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string combining_acute = "\xcc\x81";
const std::string paste_start = csi + "200~";
const std::string paste_end = csi + "201~";

const std::vector<Case> cases = {
    // Keys.
    {"letter", {{"k"}}, "1+", ""},
    {"letters at once: the first ends the pause", {{"abc"}}, "1+", "bc"},
    {"arrow key", {{csi + "A"}}, "3+", ""},
    {"arrow key, then a letter", {{csi + "Ax"}}, "3+", "x"},
    {"arrow key split within the wait", {{csi}, {"A", Comes::later}}, "3+", ""},
    {"arrow key cut by the wait", {{csi}, {"A", Comes::after_wait}}, "2+", "A"},
    {"Esc alone", {{esc}}, "1+", ""},
    {"Esc, then x once the wait ran out", {{esc}, {"x", Comes::after_wait}}, "1+", "x"},
    {"Alt+x", {{esc + "x"}}, "2+", ""},
    {"Alt+x, x within the wait", {{esc}, {"x", Comes::later}}, "2+", ""},
    {"Alt+Esc", {{esc + esc}}, "2+", ""},
    {"Alt+arrow key, Esc-prefixed", {{esc + csi + "A"}}, "4+", ""},
    {"function key", {{csi + "15~"}}, "5+", ""},
    {"function key of the Linux console", {{csi + "[A"}}, "4+", ""},
    {"SS3 key", {{esc + "OP"}}, "3+", ""},
    {"SS3 key with a parameter", {{esc + "O2P"}}, "4+", ""},
    {"control sequence cut by a control byte", {{csi + "1;\x05"}}, "4+", "\x05"},
    {"Shift+F3, shaped as a cursor position report", {{csi + "1;2R"}}, "6+", ""},
    {"rxvt's Shift+Delete, then a letter at once", {{csi + "3$x"}}, "4+", "x"},
    {"rxvt's Shift+Delete, a letter later", {{csi + "3$"}, {"x", Comes::later}}, "4+", "x"},
    {"rxvt's Shift+Insert, then y", {{csi + "2$y"}}, "4+", "y"},
    {"Alt+P, which begins a DCS string", {{esc + "P"}}, "2+", ""},
    {"Alt+(, which begins a designation", {{esc + "("}}, "2+", ""},
    {"Enter as CR, then LF", {{"\r\n"}}, "2+", ""},
    {"Enter as LF, then a letter", {{"\nx"}}, "1+", "x"},
    {"Ctrl+A, then a letter", {{"\x01x"}}, "1+", "x"},

    // Characters: whole user-perceived characters, and only what is already queued extends one.
    {"accented letter", {{"\xc3\xa0"}}, "2+", ""},
    {"letter and combining accent, then a letter", {{"e" + combining_acute + "x"}}, "3+", "x"},
    {"combining accent that comes later",
     {{"e"}, {combining_acute, Comes::later}},
     "1+",
     combining_acute},
    {"character split between its bytes", {{"\xc3"}, {"\xa0", Comes::later}}, "2+", ""},
    {"flag, then another flag",
     {{"\xf0\x9f\x87\xae\xf0\x9f\x87\xb9\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"}},
     "8+",
     "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"},
    {"family joined by ZWJ",
     {{"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"}},
     "18+",
     ""},
    {"character of 512 bytes, taken whole",
     {{"z" + repeated("\xcc\xb6", 254) + "\xe2\x83\x90" + "x"}},
     "512+",
     "x"},
    {"character past 512 bytes, cut there",
     {{"z" + repeated("\xcc\xb6", 256) + "x"}},
     "511+",
     "\xcc\xb6x"},
    {"character with more than a character's worth queued behind it",
     {{"e" + combining_acute + std::string(1025, 'x')}},
     "1+",
     combining_acute + std::string(1025, 'x')},
    {"character with a character's worth queued behind it",
     {{"e" + combining_acute + std::string(1022, 'x')}},
     "3+",
     std::string(1022, 'x')},

    // Ill-formed UTF-8, by maximal subparts.
    {"C0 AF: two ill-formed bytes", {{"\xc0\xaf"}}, "1+", "\xaf"},
    {"F5 80: a byte that begins nothing", {{"\xf5\x80"}}, "1+", "\x80"},
    {"E0 80: a second byte out of its lead's range", {{"\xe0\x80"}}, "1+", "\x80"},
    {"E2, then a letter", {{"\xe2x"}}, "1+", "x"},
    {"E2 82, then a letter", {{"\xe2\x82x"}}, "2+", "x"},
    {"a lead byte whose rest never comes", {{"\xe2"}, {"x", Comes::after_wait}}, "1+", "x"},

    // Mouse reports, focus reports and replies: dropped whole, and the pause waits on.
    {"X10 mouse click, then a key", {{csi + "M !!k"}}, "6- 1+", ""},
    {"X10 mouse click, then a key later", {{csi + "M !!"}, {"k", Comes::later}}, "6- 1+", ""},
    {"X10 click whose column reads as a UTF-8 lead byte, a key later",
     {{csi + "M \xc5\x85"}, {"k", Comes::later}},
     "6- 1+",
     ""},
    {"mode-1005 click, column 1000", {{csi + "M \xd0\x89\xc5\x8dk"}}, "8- 1+", ""},
    {"mode-1005 click split inside a field",
     {{csi + "M \xc2"}, {"\x85!", Comes::later}, {"k"}},
     "7- 1+",
     ""},
    {"X10 click cut by the wait", {{csi + "M "}, {"k", Comes::after_wait}}, "4- 1+", ""},
    {"ESC [ M alone is a key", {{csi + "M"}}, "3+", ""},
    {"SGR mouse press and release",
     {{csi + "<0;120;45M" + csi + "<0;120;45m" + "k"}},
     "12- 12- 1+",
     ""},
    {"urxvt mouse report", {{csi + "32;120;45Mk"}}, "12- 1+", ""},
    {"focus in and out", {{csi + "I" + csi + "Ok"}}, "3- 3- 1+", ""},
    {"colour reply ended by BEL", {{esc + "]11;rgb:ffff/ffff/ffff\x07k"}}, "24- 1+", ""},
    {"colour reply ended by ST", {{esc + "]11;rgb:0/0/0" + esc + "\\k"}}, "16- 1+", ""},
    {"string ended by CAN, then a key", {{esc + "]11;x\x18k"}}, "7- 1+", ""},
    {"string ended by SUB, then a key", {{esc + "_Gi=1\x1ak"}}, "7- 1+", ""},
    {"string split within its wait",
     {{esc + "]11;rgb:"}, {"0/0/0\x07", Comes::later}, {"k"}},
     "15- 1+",
     ""},
    {"string whose end never comes", {{esc + "]11;rgb:"}, {"k", Comes::after_wait}}, "9- 1+", ""},
    {"string cut by ESC: the ESC begins the next event",
     {{esc + "]11;x" + csi + "A"}},
     "6- 3+",
     ""},
    {"DCS reply", {{esc + "P1$r0m" + esc + "\\k"}}, "9- 1+", ""},
    {"device attributes replies", {{csi + "?64;1;2c" + csi + ">41;320;0ck"}}, "10- 12- 1+", ""},
    {"reply cut by the wait is dropped", {{csi + "?64;1"}, {"k", Comes::after_wait}}, "7- 1+", ""},
    {"cursor position report", {{csi + "24;80Rk"}}, "8- 1+", ""},
    {"DECRQM reply whose y comes later", {{csi + "?2004;2$"}, {"yk", Comes::later}}, "11- 1+", ""},
    {"character set designation", {{esc + "(Bk"}}, "3- 1+", ""},

    // Pastes: one event, however it comes, and bracketed pieces that follow one another.
    {"bracketed paste", {{paste_start + "riga\n" + paste_end}}, "17+", ""},
    {"bracketed paste, then a letter", {{paste_start + "riga" + paste_end + "z"}}, "16+", "z"},
    {"bracketed paste in pieces at once",
     {{paste_start + "a" + paste_end + paste_start + "b" + paste_end}},
     "26+",
     ""},
    {"bracketed paste whose next piece comes later",
     {{paste_start + "a" + paste_end}, {paste_start + "b" + paste_end, Comes::later}},
     "26+",
     ""},
    {"bracketed paste whose next piece comes after the wait",
     {{paste_start + "a" + paste_end}, {paste_start + "b" + paste_end, Comes::after_wait}},
     "13+",
     paste_start + "b" + paste_end},
    {"open paste, its end later",
     {{paste_start + "riga"}, {"\nriga" + paste_end, Comes::after_wait}},
     "21+",
     ""},
    {"open paste whose end never comes", {{paste_start + "riga"}}, "waits", ""},
    {"paste holding ESC and a false end", {{paste_start + esc + "[201x" + paste_end}}, "18+", ""},

    // A terminal that sends a byte for each character.
    {"two letters in ISO-8859-1", {{"\xe9\xa9"}}, "1+", "\xa9", false},
    {"8-bit CSI key",
     {{"\x9b"
       "A"}},
     "2+",
     "",
     false},
    {"8-bit SS3 key",
     {{"\x8f"
       "P"}},
     "2+",
     "",
     false},
    {"8-bit OSC reply ended by 8-bit ST",
     {{"\x9d"
       "11;rgb:0/0/0\x9c"
       "k"}},
     "14- 1+",
     "",
     false},
    {"8-bit CSI paste",
     {{"\x9b"
       "200~riga\x9b"
       "201~"}},
     "14+",
     "",
     false},
};

std::string escaped(const std::string &bytes)
{
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

struct Outcome {
    std::string events;
    std::string left;
};

// Feeds the case's pieces to the scanner as the reader would, a byte at a time from what the
// terminal holds, and tells it how much that is; returns the events and what is left.
Outcome run(const Case &test)
{
    Outcome outcome;
    std::string &events = outcome.events;
    std::string &left = outcome.left;
    std::string queue; // what the terminal holds
    std::size_t next = 0;
    // Each piece that comes with the one before is queued with it.
    auto arrive = [&] {
        do
            queue += test.input[next++].bytes;
        while (next < test.input.size() && test.input[next].comes == Comes::at_once);
    };
    arrive();
    std::string read; // bytes read and not yet used by an event
    for (;;) {
        Scanner scanner(test.utf8);
        std::size_t used =
            scanner.scan(reinterpret_cast<const unsigned char *>(read.data()), read.size());
        while (!scanner.done()) {
            Wait wait = scanner.wait(queue.size());
            if (scanner.done())
                break;
            if (!queue.empty()) {
                read += queue[0];
                queue.erase(0, 1);
                used +=
                    scanner.scan(reinterpret_cast<const unsigned char *>(read.data()) + used, 1);
                continue;
            }
            const bool more = next < test.input.size();
            if (!more && wait == Wait::forever) {
                events += "waits";
                return outcome;
            }
            if (!more || (test.input[next].comes == Comes::after_wait && wait != Wait::forever))
                scanner.decide();
            if (more && !scanner.done())
                arrive();
        }
        used -= scanner.unused();
        if (!events.empty())
            events += ' ';
        events += std::to_string(used) + (scanner.ends_pause() ? "+" : "-");
        read.erase(0, used);
        if (scanner.ends_pause()) {
            left = read + queue;
            while (next < test.input.size())
                left += test.input[next++].bytes;
            return outcome;
        }
        if (read.empty() && queue.empty()) {
            if (next == test.input.size()) {
                events += " waits";
                return outcome;
            }
            arrive();
        }
    }
}

} // namespace

int main()
{
    int failed = 0;
    for (const Case &test : cases) {
        const Outcome outcome = run(test);
        const std::string &events = outcome.events;
        const std::string &left = outcome.left;
        if (events == test.events && left == test.left) {
            std::printf("ok   %s\n", test.name);
            continue;
        }
        ++failed;
        std::printf("FAIL %s\n  events: expected %s, actual %s\n  left:   expected %s, actual %s\n",
                    test.name, test.events, events.c_str(), escaped(test.left).c_str(),
                    escaped(left).c_str());
    }
    std::printf("%zu passed, %d failed\n", cases.size() - static_cast<std::size_t>(failed), failed);
    return failed == 0 ? 0 : 1;
}
