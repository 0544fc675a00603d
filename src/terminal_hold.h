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
// terminal; the message is what the pause shows whenever it takes the terminal afresh.
void begin(bool output_is_terminal, const char *message, std::size_t length);

// Gives the terminal back, then restores the signals' actions and the signal mask.
void end();

// The signal mask to wait with, under which the handlers may run.
const sigset_t *wait_mask();

enum class Ready {
    wait,  // the pause holds the terminal
    lost,  // a stop within an event cost the pause the terminal: the event is complete
    never, // the pause can never hold the terminal
};

// Before each wait for a byte: for a new event, makes sure that the pause holds the
// terminal, taking it at first and afresh after a stop, and shows the message unless it is
// still the last thing on its line; within an event, tells whether a stop lost it.
Ready before_wait(bool new_event);

// Whether the terminal is still the pause's as it left it, after a stop that no handler saw.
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

// Gives the terminal the user's settings for the bytes put back to be taken as typed, and
// true, if the pause still holds it; end() then gives back the rest.
bool give_back_for_typing();

} // namespace terminal_hold
