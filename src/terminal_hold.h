// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Holds the terminal for the pause: key mode and bracketed paste while it waits, given back
// on every ending and stop; and the signals that end or stop the program, which it records
// for the pause to act on.

#pragma once

#include <cstddef>
#include <ctime>

namespace terminal_hold {

// Handles the signals that end or stop the program, and lets them through only while the
// pause waits. output_is_terminal says whether the message's line is on a terminal; the
// message is what the pause shows whenever it takes the terminal afresh there.
void begin(bool output_is_terminal, const char *message, std::size_t length);

// Gives the terminal back, then restores the signals' actions and the signal mask.
void end();

// What the terminal is to the pause, before every wait and after every failure to read it.
enum class Verdict {
    kept,       // the pause holds it as it was
    taken,      // it took it afresh and asked again: what was read before is gone
    background, // the program's job is in the background, where the terminal is not its own
    lost,       // it cannot be read, or it takes no key mode
    hung_up,    // the terminal hung up
};

// The one judge of the terminal, given the errno of a failed read, 0 for none: unless the
// pause holds it in key mode in the foreground, it takes it back and asks again.
Verdict judge(int error);

// Waits until fd can be read, the deadline passes (CLOCK_MONOTONIC; null: never) or a signal
// comes: 1, 0, or -1 with errno set.
int wait_readable(int fd, const timespec *deadline);

// The signal that a handler recorded since the last call, one that ends or stops the program,
// or 0; a stop that cannot happen here, or would stop a job that is in the foreground by now,
// is dropped.
int caught_signal();

// Whether a handler recorded such a signal, without taking it.
bool signal_waiting();

// Lets the signals that came meanwhile reach their handlers, without waiting.
void let_signals_in();

// The signal that a byte stands for, where key mode leaves the terminal's keys for Ctrl+C,
// Ctrl+\ and Ctrl+Z to the pause, or 0: the pause then gives the terminal back before the
// signal reaches anyone.
int signal_of_key(unsigned char byte);

// Drops what the terminal holds, as it does on those keys unless told not to.
void flush_as_keys_do();

// Asks the terminal for its attributes, where it shows what the program writes, so that it
// sends its reply, of at most longest_reply bytes, and with it whatever it held back.
void ask_terminal();
constexpr std::size_t longest_reply = 64;

// The one way the pause stops: with the terminal given back and the line ended first, the
// program's process group, or the program alone, stops as the signal would stop it; once
// continued, the pause takes the terminal again. False where the stop cannot happen: the
// signal was ignored at start, or the process group is orphaned, which nothing stops.
bool stop(int signal, bool whole_group);

// The one way a signal ends the program: with the terminal given back and the line ended,
// without waiting for blocked output, the signal takes its default action.
[[noreturn]] void end_by(int signal, bool whole_group);

// Shows the message, whose line an ending must end, and returns whether all of it was written
// before a signal came.
bool show_message();

// Ends the message's line, and first the marking of pastes, so that no paste the user makes
// from now on is marked for the pause.
void end_line();

// Gives bytes back to the terminal, in order, to be taken as typed with the user's settings,
// as far as its queue has room; false if the system forbids it.
bool give_back(const unsigned char *bytes, std::size_t count);

// Whether the pause may give bytes back; Linux tells without side effects.
bool may_give_back();

} // namespace terminal_hold
