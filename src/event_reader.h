// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Reads input events from the terminal into one buffer, and puts back in order what
// follows the event that ends the pause.

#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>

#include "input_event.h"

namespace event_reader {

// Waits until fd can be read, or without fd just sleeps, at most the timeout (forever when
// null), with the signal mask, if any, set while it waits.
int wait_readable(int fd, const timespec *timeout, const sigset_t *mask);

// What a step of reading came to.
enum class Step {
    event,   // the scanner's event is complete
    wait,    // the event needs bytes that have not come yet
    suspend, // the suspend key came: what the terminal held is dropped
    gone,    // the terminal hung up, or cannot be read
};

class Reader {
  public:
    // Opens the terminal on standard input for reading of its own. False where standard input
    // cannot be read at all.
    bool open();
    ~Reader();

    // Whether the terminal must be read polling, in key mode with no least count of bytes,
    // since it cannot be opened afresh (as another user's terminal cannot).
    bool polls() const;

    // Whether reading failed because the terminal hung up.
    bool hung_up() const;

    // Gives the scanner the bytes read and not yet used, then what the terminal holds, as far
    // as the event needs them, without waiting. suspend is the byte that stops the program,
    // or -1.
    Step advance(input_event::Scanner &scanner, int suspend);

    // Waits as long as the scanner's wait says, with mask set; false when a signal came.
    // Once the wait has run out, the scanner has decided.
    bool wait(input_event::Scanner &scanner, const sigset_t *mask);

    // Forgets what was read, as the terminal does with what it held on a stop.
    void drop();

    // Starts the next event after the one the scanner completed.
    void next_event(const input_event::Scanner &scanner);

    // Puts what follows the event that ended the pause back into the terminal's input, with
    // what arrives while it gathers, in order, to be taken as typed then.
    void put_back(const sigset_t *mask);

  private:
    int queued();
    bool take_queued(std::size_t count);
    void push() const;
    void compact();

    int fd_ = -1;
    bool own_fd_ = false;
    bool hung_up_ = false;
    bool ready_ = false;    // a wait said that the terminal has something to read
    bool put_back_ = false; // whether bytes may be put back, so read in bulk
    unsigned char buffer_[8192] = {};
    std::size_t begin_ = 0; // the bytes still to be scanned run from begin_ to end_
    std::size_t end_ = 0;
};

} // namespace event_reader
