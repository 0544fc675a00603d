// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Reads an input event's bytes from the terminal: no byte past the event but those that its
// grammar must look at, and those it puts back for the next reader.

#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>

#include "input_event.h"

namespace event_reader {

// Waits until standard input can be read, at most the timeout (forever when null), with the
// signal mask, if any, set while it waits.
int wait_readable(const timespec *timeout, const sigset_t *mask);

// Whether this program may put bytes back into the terminal's input.
bool may_put_back();

class Reader {
  public:
    // Gives the scanner what it needs next: the bytes that surely belong to the event, or,
    // where it may end, the next byte, waiting for it as long as the scanner's wait says,
    // with mask set while it waits or reads; or the end of the wait. Returns without either
    // when a signal interrupts the wait or the read, or is about to. It reads only what the
    // terminal was just seen to hold, so that no read waits behind a signal key.
    void feed(input_event::Scanner &scanner, const sigset_t *mask);

    // Keeps the bytes that an event looked ahead at, since they begin the next one.
    void keep(const unsigned char *bytes, std::size_t count);

    // Takes, behind the bytes kept, what the terminal holds and what arrives within the wait
    // for the rest of a key, so that all of it can be put back in order. False, with nothing
    // held, where it cannot be: a signal came, or more is queued than can be put back (the
    // queue is then left alone).
    bool gather(const sigset_t *mask);

    // Puts the bytes held back into the terminal's input, in order, where the terminal takes
    // them as typed.
    void put_back();

  private:
    // The bytes looked ahead at, and those gathered to put back behind them.
    unsigned char held_[2048] = {};
    std::size_t held_size_ = 0;
};

} // namespace event_reader
