// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Reads input events from the terminal into one buffer, and puts back what follows the last.

#include "event_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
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

// A queue longer than this is typed-ahead text, not the rest of one character. A terminal
// sends a character in one write, and the scanner takes one whole up to 512 bytes, far past
// any real one (Unicode's stream-safe text holds a starter and 30 combining marks, 124 bytes
// of UTF-8; the longest emoji sequences take 35); a paste fills the queue, far past this.
constexpr int flood_bytes = 1024;

// What the terminal's input queue takes: bytes put back past it are lost, although putting
// them back reports success, and a writer is held back once it is full. Linux's is 4096
// bytes, one kept free; the BSDs' and macOS's hold at least 1024.
#ifdef __linux__
constexpr std::size_t terminal_room = 4095;
#else
constexpr std::size_t terminal_room = 1023;
#endif

// Where bytes may be put back, a paste's or a string's body is read this much at a time.
constexpr std::size_t bulk_bytes = 4096;

// What follows the event is gathered while its pieces come less than this apart, then
// handed to the terminal, whose queue holds back what comes after.
constexpr long gather_ms = 10;
// What the pause holds while it waits finds no room should a burst fill the queue meanwhile,
// and is then lost, since putting back only adds to the queue's end; so it waits holding no
// more than this, a quarter of Linux's queue, and hands back more at once. It takes again to
// show as typed no more than this either, since a burst during those pushes is lost as well.
constexpr std::size_t held_while_waiting = 1024;
// The queue is then watched until it has grown for none of this long.
constexpr long settle_ms = 50;
constexpr long settle_step_ms = 2;

timespec after_ms(long ms)
{
    return {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
}

// Whether this program may put bytes back into the terminal's input.
bool may_put_back()
{
#if defined(__linux__) && defined(TIOCSTI)
    // Linux checks the caller's right before it fetches the byte, so a null byte pointer
    // fails with EFAULT where putting back is allowed and with another error where it is
    // not, and puts nothing back either way.
    return ioctl(STDIN_FILENO, TIOCSTI, nullptr) != 0 && errno == EFAULT;
#elif defined(TIOCSTI)
    // Other systems fetch the byte first, so only trying tells, and a refusal loses the rest.
    return true;
#else
    return false;
#endif
}

} // namespace

int wait_readable(int fd, const timespec *timeout, const sigset_t *mask)
{
    fd_set readable;
    FD_ZERO(&readable);
    if (fd >= 0)
        FD_SET(fd, &readable);
    return pselect(fd + 1, &readable, nullptr, nullptr, timeout, mask);
}

bool Reader::open()
{
    int mode = fcntl(STDIN_FILENO, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_WRONLY)
        return false;
    // A descriptor of its own that never blocks, so that no read waits for a byte whatever
    // the terminal's settings, without changing standard input's for anyone who shares it.
    const char *name = ttyname(STDIN_FILENO);
    fd_ = name == nullptr ? -1 : ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    if (!own_fd_)
        fd_ = STDIN_FILENO;
    put_back_ = may_put_back();
    return true;
}

Reader::~Reader()
{
    if (own_fd_)
        close(fd_);
}

bool Reader::polls() const
{
    return !own_fd_;
}

bool Reader::hung_up() const
{
    return hung_up_;
}

int Reader::queued()
{
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0) {
        hung_up_ = true;
        return -1;
    }
    return count;
}

Step Reader::advance(input_event::Scanner &scanner, int suspend)
{
    for (;;) {
        if (begin_ < end_)
            begin_ += scanner.scan(buffer_ + begin_, end_ - begin_);
        if (scanner.wait() == Wait::done)
            return Step::event;
        int count = queued();
        if (count < 0)
            return Step::gone;
        const Wait wait = scanner.wait();
        if ((wait == Wait::if_queued && count == 0) ||
            (wait == Wait::if_there && (count == 0 || count > flood_bytes))) {
            scanner.decide();
            return Step::event;
        }
        // After a wait said there is something, a read tells a hang-up from a flush.
        if (count == 0 && !ready_)
            return Step::wait;
        ready_ = false;

        // Where what is read past the event goes back, a body is read in bulk; elsewhere only
        // what surely belongs to the event, or a byte to look at.
        std::size_t wanted = scanner.surely_needed();
        if (put_back_ && scanner.in_body())
            wanted = bulk_bytes;
        if (wanted < 1)
            wanted = 1;
        compact();
        ssize_t got = read(fd_, buffer_ + end_, wanted);
        if (got > 0) {
            const auto size = static_cast<std::size_t>(got);
            if (suspend >= 0 && std::memchr(buffer_ + end_, suspend, size) != nullptr) {
                drop();
                return Step::suspend;
            }
            end_ += size;
            continue;
        }
        // Where the terminal is polled, a read of nothing is no more than that.
        if ((got < 0 && (errno == EAGAIN || errno == EINTR)) || (got == 0 && !own_fd_))
            return Step::wait;
        hung_up_ = got == 0 || errno == EIO;
        return Step::gone;
    }
}

bool Reader::wait(input_event::Scanner &scanner, const sigset_t *mask)
{
    timespec timeout = {};
    switch (scanner.wait()) {
    case Wait::briefly:
        timeout = after_ms(rest_of_key_ms);
        break;
    case Wait::patiently:
        timeout = after_ms(rest_of_string_ms);
        break;
    default:
        break;
    }
    int ready = wait_readable(fd_, scanner.wait() == Wait::forever ? nullptr : &timeout, mask);
    if (ready < 0 && errno == EINTR)
        return false;
    if (ready == 0)
        scanner.decide();
    else
        ready_ = true; // or a failure, which the next read shows
    return true;
}

void Reader::drop()
{
    begin_ = end_ = 0;
    ready_ = false;
}

void Reader::next_event(const input_event::Scanner &scanner)
{
    begin_ -= scanner.unused();
}

// Makes room for a read behind the bytes still to be scanned, keeping those that the
// scanner may yet give back.
void Reader::compact()
{
    if (end_ + bulk_bytes <= sizeof buffer_)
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
            return got < 0 && (errno == EAGAIN || errno == EINTR);
        end_ += static_cast<std::size_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

void Reader::push() const
{
#ifdef TIOCSTI
    for (std::size_t i = begin_; i < end_; ++i) {
        if (ioctl(STDIN_FILENO, TIOCSTI, buffer_ + i) != 0)
            break;
    }
#endif
}

// The bytes past the event are to be taken as typed then, in order, behind the pause's line.
// Those the terminal has must be read to go behind them, since putting back adds to the end
// of its queue; so that nothing is lost the pause never holds more than the queue takes, and
// it hands what it holds back to the terminal soon, to hold back what comes after as full
// queues do. Once nothing new has come for a while, all of it is taken again and put back
// with the user's echo and line editing.
void Reader::put_back(const sigset_t *mask)
{
    if (!put_back_)
        return;
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    int count = queued();
    // Typed-ahead text or a paste that the terminal did not mark is left as it is.
    if (count < 0 || (end_ == 0 && (count == 0 || count > flood_bytes)))
        return;

    // What comes in pieces close together, as an unmarked paste over a slow link.
    for (;;) {
        if (count > 0) {
            // A burst meanwhile stays queued, and what is held goes behind it.
            if (end_ + static_cast<std::size_t>(count) > terminal_room)
                break;
            if (!take_queued(static_cast<std::size_t>(count)))
                return;
        }
        if (end_ > held_while_waiting)
            break;
        timespec gap = after_ms(gather_ms);
        int ready = wait_readable(fd_, &gap, mask);
        if (ready < 0 && errno == EINTR) {
            if (!terminal_hold::still_held())
                return;
            continue;
        }
        if (ready <= 0)
            break;
        count = queued();
        if (count < 0)
            return;
    }

    // Handed to the terminal at once, without the input mapping that it applied already.
    count = queued();
    if (count < 0 || !terminal_hold::unmap_input())
        return;
    if (static_cast<std::size_t>(count) + end_ > terminal_room)
        end_ = terminal_room > static_cast<std::size_t>(count)
                   ? terminal_room - static_cast<std::size_t>(count)
                   : 0;
    push();
    terminal_hold::map_input();
    end_ = 0;

    // The queue is watched until it rests; long, it is left as it is.
    count = queued();
    if (count < 0)
        return;
    auto last = static_cast<std::size_t>(count);
    for (long quiet = 0; quiet < settle_ms && last <= held_while_waiting;) {
        timespec step = after_ms(settle_step_ms);
        int slept = wait_readable(-1, &step, mask);
        if (slept < 0 && errno == EINTR && !terminal_hold::still_held())
            return;
        count = queued();
        if (count < 0)
            return;
        if (static_cast<std::size_t>(count) != last) {
            last = static_cast<std::size_t>(count);
            quiet = 0;
        } else {
            quiet += settle_step_ms;
        }
    }
    if (last > held_while_waiting || !take_queued(last) || !terminal_hold::give_back_for_typing())
        return;
    push();
}

} // namespace event_reader
