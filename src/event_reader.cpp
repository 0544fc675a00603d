// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Reads input events from the terminal into one buffer, and gives back what follows the last.

#include "event_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal_hold.h"

namespace event_reader {

namespace {

using input_event::Wait;

// How long the rest of a key may take to follow its first bytes, and what tells a lone Esc
// from the start of an arrow or function key.
constexpr long rest_of_key_ms = 50;

// A string's end is marked, so a gap in it, as on a slow link, is waited out.
constexpr long rest_of_string_ms = 1000;

// How long after a paste's end its next bracketed piece may come, as terminals that bracket
// every few kilobytes of a paste apart send them; also how long a paste that a key for a
// signal cut is let run out before the key acts.
constexpr long next_piece_ms = 250;

// How long such a paste is let be silent before the terminal is asked for the rest: a
// terminal still sending it is left undisturbed, since a question can slow it.
constexpr long ask_after_ms = 100;

// What follows the event is gathered while its pieces come less than this apart.
constexpr long gather_ms = 10;

// What the pause holds past the event finds no room should a burst fill the terminal's queue
// meanwhile, since giving back only adds to the queue's end. So it waits holding no more than
// a quarter of Linux's queue, where bytes may be given back it reads a paste's or a string's
// body no more than that at a time, and it takes a piece only while all it holds then fits in
// half the queue, to give it back at once: a larger burst stays queued, ahead of what it holds.
constexpr std::size_t held_at_most = 1024;
constexpr std::size_t taken_at_most = 2 * held_at_most;

timespec after_ms(long ms)
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += (ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

} // namespace

bool Reader::open()
{
    int mode = fcntl(STDIN_FILENO, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_WRONLY)
        return false;
    // A descriptor of its own that never blocks, so that no read waits for a byte whatever
    // the terminal's settings, without changing standard input's for anyone who shares it.
    const char *name = ttyname(STDIN_FILENO);
    fd_ = name == nullptr ? -1 : ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        fd_ = STDIN_FILENO;
    return true;
}

Reader::~Reader()
{
    if (fd_ >= 0 && fd_ != STDIN_FILENO)
        close(fd_);
}

int Reader::key() const
{
    return key_;
}

int Reader::failure() const
{
    return failure_;
}

std::size_t Reader::taken() const
{
    return taken_;
}

int Reader::queued()
{
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0)
        return -1;
    return count;
}

Step Reader::advance(input_event::Scanner &scanner)
{
    for (;;) {
        if (begin_ < end_)
            begin_ += scanner.scan(buffer_ + begin_, end_ - begin_);
        if (scanner.done())
            return Step::event;
        // Where what is read past the event goes back, a body is read in bulk; elsewhere only
        // what surely belongs to the event, or a byte to look at, and what the terminal holds
        // decides the events that only bytes already there may extend.
        std::size_t wanted = scanner.surely_needed();
        if (scanner.in_body()) {
            if (terminal_hold::may_give_back())
                wanted = held_at_most;
        } else {
            int count = queued();
            if (count < 0) {
                failure_ = errno;
                return Step::failed;
            }
            wait_ = scanner.wait(static_cast<std::size_t>(count));
            if (wait_ == Wait::done)
                return Step::event;
            // After a wait said there is something, a read tells a hang-up from a flush.
            if (count == 0 && !ready_)
                return Step::wait;
        }
        ready_ = false;
        if (wanted < 1)
            wanted = 1;
        compact();
        ssize_t got = read(fd_, buffer_ + end_, wanted);
        if (got > 0) {
            timing_ = false;
            const auto size = static_cast<std::size_t>(got);
            taken_ += size;
            for (std::size_t at = end_; at < end_ + size; ++at) {
                key_ = terminal_hold::signal_of_key(buffer_[at]);
                if (key_ != 0) {
                    // The key is no byte of an event: what came around it stays, to go on
                    // with the event it came in.
                    std::memmove(buffer_ + at, buffer_ + at + 1, end_ + size - at - 1);
                    end_ += size - 1;
                    return Step::key;
                }
            }
            end_ += size;
            continue;
        }
        // Key mode reads return at once, with nothing where nothing is there, or where the
        // terminal hung up, which the judge tells before the next wait.
        if (got == 0 || errno == EAGAIN) {
            wait_ = scanner.wait(0);
            return scanner.done() ? Step::event : Step::wait;
        }
        failure_ = errno;
        return Step::failed;
    }
}

int Reader::wait(bool draining, bool asked)
{
    if (!timing_) {
        long ms = -1;
        switch (wait_) {
        case Wait::briefly:
            ms = rest_of_key_ms;
            break;
        case Wait::patiently:
            ms = rest_of_string_ms;
            break;
        case Wait::next_piece:
            ms = next_piece_ms;
            break;
        default:
            break;
        }
        if (draining)
            ms = asked ? next_piece_ms - ask_after_ms : ask_after_ms;
        timing_ = ms >= 0;
        if (timing_)
            deadline_ = after_ms(ms);
    }
    int ready = terminal_hold::wait_readable(fd_, timing_ ? &deadline_ : nullptr);
    if (ready > 0)
        ready_ = true; // or a failure, which the next read shows
    else if (ready == 0)
        timing_ = false;
    return ready;
}

void Reader::drop()
{
    begin_ = end_ = 0;
    ready_ = timing_ = false;
}

void Reader::next_event(const input_event::Scanner &scanner)
{
    begin_ -= scanner.unused();
    timing_ = false;
}

// Makes room for a read behind the bytes still to be scanned, keeping those that the
// scanner may yet give back.
void Reader::compact()
{
    if (end_ + held_at_most <= sizeof buffer_)
        return;
    std::size_t from =
        begin_ > input_event::longest_look_back ? begin_ - input_event::longest_look_back : 0;
    std::memmove(buffer_, buffer_ + from, end_ - from);
    begin_ -= from;
    end_ -= from;
}

bool Reader::take_queued(std::size_t count)
{
    while (count > 0) {
        ssize_t got = read(fd_, buffer_ + end_, count);
        if (got <= 0)
            return false;
        end_ += static_cast<std::size_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// The bytes past the event are to be taken as typed then, in order, behind the pause's line.
// Those the terminal has must be read to go behind them, since giving back adds to the end
// of its queue; what comes in pieces close together, as an unmarked paste over a slow link,
// is gathered first, so that it goes back in one piece at a quiet moment.
void Reader::put_back()
{
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (!terminal_hold::may_give_back())
        return;
    for (;;) {
        // Typed-ahead text or a paste that the terminal did not mark, past what the pause
        // would hold, stays queued as it is, ahead of what the pause holds.
        const int count = queued();
        const auto size = static_cast<std::size_t>(count);
        if (count < 0 || (end_ == 0 && (count == 0 || size > held_at_most)) ||
            end_ + size > taken_at_most || !take_queued(size))
            break;
        // Holding more, or once a signal came, it gives back at once.
        if (end_ > held_at_most || terminal_hold::signal_waiting())
            break;
        const timespec gap = after_ms(gather_ms);
        int ready;
        do
            ready = terminal_hold::wait_readable(fd_, &gap);
        while (ready < 0 && errno == EINTR && !terminal_hold::signal_waiting());
        if (ready == 0 || (ready < 0 && errno != EINTR))
            break;
    }
    terminal_hold::give_back(buffer_, end_);
    end_ = 0;
}

} // namespace event_reader
