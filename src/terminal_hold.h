// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Holds the terminal for the pause: key mode and bracketed paste while it waits, given back
// on every ending, stop and signal.

#pragma once

#include <csignal>
#include <cstddef>

namespace terminal_hold {

// Handles the signals that end or stop the program, and blocks them but while the pause
// waits with wait_mask(). output_is_terminal says whether the message's line is on a
// terminal; the message is what the pause shows whenever it takes the terminal afresh there.
// poll_reads asks for a key mode in which a read returns at once, with or without bytes.
void begin(bool output_is_terminal, bool poll_reads, const char *message, std::size_t length);

// Gives the terminal back, then restores the signals' actions and the signal mask.
void end();

// The signal mask to wait with, under which the handlers may run.
const sigset_t *wait_mask();

enum class Hold {
    kept,  // the pause holds the terminal as it was
    taken, // it took the terminal afresh and asked again: what was read before is gone
    never, // it can never hold the terminal
    gone,  // the terminal hung up
};

// Before every wait and after every signal: unless the pause holds the terminal in key
// mode in the foreground, it takes it back and asks again, or, in the background, waits to
// be brought back.
Hold own();

// The byte that stops the program while the pause holds the terminal, or -1: the terminal
// leaves it to the pause, so that the pause gives the terminal back before anything stops.
int suspend_key();

// Does what the terminal does on its suspend key, giving the terminal back first.
void stop_for_key();

// Whether the terminal is still as the pause set it, in the foreground.
bool still_held();

// Shows the message, whose line an ending must end.
void show_message(const char *text, std::size_t length);

// Safe in a signal handler.
void write_all(const char *text, std::size_t length);

// Ends the message's line if it is still open.
void end_line();

// Ends the message's line, and first the marking of pastes, so that no paste the user makes
// from now on is marked for the pause.
void close_line();

// For bytes put back: key mode without the input mapping (CR to LF and the like) that the
// terminal applied already when they came, if the pause still holds the terminal; then key
// mode again.
bool unmap_input();
void map_input();

// Gives the terminal the user's settings but for that mapping, for the bytes put back to be
// taken as typed, and true, if the pause still holds it; end() then gives back the rest.
bool give_back_for_typing();

} // namespace terminal_hold
