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

class Reader {
  public:
    // Gives the scanner what it needs next: the bytes that surely belong to the event, or,
    // where it may end, the next byte, waiting for it as long as the scanner's wait says,
    // with mask set while it waits; or the end of the wait. Returns without either when a
    // signal interrupts the wait.
    void feed(input_event::Scanner &scanner, const sigset_t *mask);

    // Forgets what the terminal was known to hold, which someone else may have read while
    // the program was stopped.
    void forget_queue();

    // Keeps the bytes that a dropped event looked ahead at, since they begin the next one.
    void keep(const unsigned char *bytes, std::size_t count);

    // Puts the bytes looked ahead at, then those kept, back ahead of what the terminal still
    // holds, as the terminal received them. Where the system forbids it, or more is queued
    // than can be put back in order, they are lost and the terminal's queue is left alone.
    void put_back(const unsigned char *bytes, std::size_t count);

  private:
    // At most the bytes that one event looked ahead at.
    unsigned char kept_[16] = {};
    std::size_t kept_size_ = 0;

    // How many bytes the terminal is known to hold, which a read takes without waiting.
    std::size_t known_queued_ = 0;
};

} // namespace event_reader
