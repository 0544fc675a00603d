// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Reads an input event's bytes from the terminal, and puts back what it looked ahead at.

#include "event_reader.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace event_reader {

namespace {

// How long the rest of a key may take to follow its first bytes, and what tells a lone Esc
// from the start of an arrow or function key.
constexpr long rest_of_key_ms = 50;

// A paste's or a string's end is marked, so a gap in it, as on a slow link, is waited out.
constexpr long rest_of_marked_ms = 1000;

// A queue longer than this is typed-ahead text, not the rest of one character. A terminal
// sends a character in one write, and the scanner takes one whole up to 512 bytes, far past
// any real one (Unicode's stream-safe text holds a starter and 30 combining marks, 124 bytes
// of UTF-8; the longest emoji sequences take 35); a paste fills the queue, 4096 bytes on
// Linux, far past this.
constexpr int flood_bytes = 1024;

timespec after_ms(long ms)
{
    return {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
}

// How many bytes the terminal holds for the next read, or -1.
int queued()
{
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : -1;
}

// Whether a signal is pending that the next wait, with mask set, lets through.
bool signal_waiting(const sigset_t *mask)
{
    sigset_t pending;
    if (mask == nullptr || sigpending(&pending) != 0)
        return false;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&pending, signal) == 1 && sigismember(mask, signal) != 1)
            return true;
    }
    return false;
}

// Reads bytes that the terminal was just seen to hold, with mask set, so that a signal key,
// which empties the queue, interrupts the read rather than waits behind it.
ssize_t read_queued(unsigned char *bytes, std::size_t count, const sigset_t *mask)
{
    sigset_t blocked;
    if (mask != nullptr)
        sigprocmask(SIG_SETMASK, mask, &blocked);
    ssize_t got = read(STDIN_FILENO, bytes, count);
    int saved_errno = errno;
    if (mask != nullptr)
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
    errno = saved_errno;
    return got;
}

} // namespace

int wait_readable(const timespec *timeout, const sigset_t *mask)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    return pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, timeout, mask);
}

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

void Reader::feed(input_event::Scanner &scanner, const sigset_t *mask)
{
    if (held_size_ > 0) {
        unsigned char byte = held_[0];
        --held_size_;
        std::memmove(held_, held_ + 1, held_size_);
        scanner.take(&byte);
        return;
    }

    input_event::Wait wait = scanner.wait();
    int count = queued();
    if (wait == input_event::Wait::if_there || wait == input_event::Wait::if_queued) {
        if (count <= 0 || (wait == input_event::Wait::if_there && count > flood_bytes)) {
            scanner.take(nullptr);
            return;
        }
    } else if (count <= 0) {
        timespec timeout =
            after_ms(wait == input_event::Wait::patiently ? rest_of_marked_ms : rest_of_key_ms);
        int ready = wait_readable(wait == input_event::Wait::forever ? nullptr : &timeout, mask);
        if (ready < 0 && errno == EINTR)
            return;
        if (ready <= 0) {
            scanner.take(nullptr);
            return;
        }
        count = queued();
        if (count <= 0) {
            // A signal key empties the queue, and its signal comes with the next wait; with
            // nothing to read after a wait said there was, the terminal has hung up.
            if (!signal_waiting(mask))
                scanner.take(nullptr);
            return;
        }
    }

    // Within an event, what the terminal holds is read on without waiting for each byte.
    unsigned char bytes[4096];
    std::size_t wanted = scanner.surely_needed();
    if (wanted < 1)
        wanted = 1;
    if (wanted > sizeof bytes)
        wanted = sizeof bytes;
    if (wanted > static_cast<std::size_t>(count))
        wanted = static_cast<std::size_t>(count);
    ssize_t got = read_queued(bytes, wanted, mask);
    if (got <= 0)
        return;
    for (ssize_t i = 0; i < got; ++i)
        scanner.take(bytes + i);
}

void Reader::keep(const unsigned char *bytes, std::size_t count)
{
    if (count == 0)
        return;
    if (count + held_size_ > sizeof held_)
        count = sizeof held_ - held_size_;
    std::memmove(held_ + count, held_, held_size_);
    std::memcpy(held_, bytes, count);
    held_size_ += count;
}

bool Reader::gather(const sigset_t *mask)
{
    int count = queued();
    // Typed-ahead text or a paste that the terminal did not mark is left as it is.
    if (held_size_ == 0 && (count <= 0 || count > flood_bytes))
        return false;
    for (;;) {
        if (count > 0) {
            // A flood meanwhile: what is held goes back behind what the terminal still holds.
            if (held_size_ + static_cast<std::size_t>(count) > sizeof held_)
                return true;
            ssize_t got = read_queued(held_ + held_size_, static_cast<std::size_t>(count), mask);
            if (got > 0)
                held_size_ += static_cast<std::size_t>(got);
        }
        // A paste that the terminal did not mark may come in pieces, as over a slow link;
        // whatever comes within the wait for the rest of a key is put back with the rest.
        timespec settle = after_ms(rest_of_key_ms);
        int ready = wait_readable(&settle, mask);
        if (ready < 0 && errno == EINTR) {
            held_size_ = 0;
            return false;
        }
        count = ready > 0 ? queued() : 0;
        if (count <= 0)
            return held_size_ > 0;
    }
}

void Reader::put_back()
{
#ifdef TIOCSTI
    for (std::size_t i = 0; i < held_size_; ++i) {
        if (ioctl(STDIN_FILENO, TIOCSTI, held_ + i) != 0)
            break;
    }
#endif
    held_size_ = 0;
}

} // namespace event_reader
