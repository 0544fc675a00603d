// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Reads input events from the terminal into one buffer, and gives back in order what follows
// the event that ends the pause.

#pragma once

#include <cstddef>
#include <ctime>

#include "input_event.h"

namespace event_reader {

// What a step of reading came to.
enum class Step {
    event,  // the scanner's event is complete
    wait,   // the event needs bytes that have not come yet
    key,    // a key for a signal came: key() tells which, and the bytes around it stay
    failed, // a read failed: failure() tells how
};

class Reader {
  public:
    // Opens the terminal on standard input for reading of its own. False where standard input
    // cannot be read at all.
    bool open();
    ~Reader();

    // Gives the scanner the bytes read and not yet used, then what the terminal holds, as far
    // as the event needs them, without waiting.
    Step advance(input_event::Scanner &scanner);

    int key() const;
    int failure() const;

    // How many bytes it has read in all.
    std::size_t taken() const;

    // Waits for the bytes that the last step lacked, at most as long as its scanner said, or,
    // while a paste that a key cut is let run out, whatever the scanner says: until the
    // silence is long enough to ask the terminal for the rest, or, once asked, until it makes
    // up a paste's next piece's time. 1 once bytes came, 0 once the wait ran out, -1 with
    // errno set. The wait's deadline stays as it was set until bytes come, whatever
    // interrupts it.
    int wait(bool draining, bool asked);

    // Forgets what was read, as the terminal does with what it held on a stop.
    void drop();

    // Starts the next event after the one the scanner completed.
    void next_event(const input_event::Scanner &scanner);

    // Gives what follows the event that ended the pause back to the terminal, with what
    // arrives while it gathers, in order, to be taken as typed then. However it returns, what
    // it holds goes back.
    void put_back();

  private:
    int queued();
    bool take_queued(std::size_t count);
    void compact();

    int fd_ = -1;        // standard input, or a descriptor of its own
    bool ready_ = false; // a wait said that the terminal has something to read
    input_event::Wait wait_ = input_event::Wait::forever;
    bool timing_ = false; // the wait's deadline is set
    timespec deadline_ = {};
    int key_ = 0;
    int failure_ = 0;
    std::size_t taken_ = 0;
    unsigned char buffer_[8192] = {};
    std::size_t begin_ = 0; // the bytes still to be scanned run from begin_ to end_
    std::size_t end_ = 0;
};

} // namespace event_reader
