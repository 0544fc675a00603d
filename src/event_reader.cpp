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

// A paste's end is marked, so a gap in it, as on a slow link, is waited out.
constexpr long rest_of_paste_ms = 1000;

// A queue longer than this is typed-ahead text, not the rest of one character. A terminal
// sends a character in one write, and the scanner takes one whole up to 512 bytes, far past
// any real one (Unicode's stream-safe text holds a starter and 30 combining marks, 124 bytes
// of UTF-8; the longest emoji sequences take 35); a paste fills the queue, 4096 bytes on
// Linux, far past this. It also bounds what is read and put back, a system call a byte,
// to a quarter of that queue, leaving room for what arrives meanwhile.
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

// The terminal with no input processing, so that bytes put back arrive as they were read.
bool without_input_processing()
{
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0)
        return false;
    tcflag_t input = ICRNL | INLCR | IGNCR | ISTRIP | IXON;
#ifdef IUCLC
    input |= IUCLC;
#endif
    mode.c_iflag &= static_cast<tcflag_t>(~input);
    mode.c_lflag &= static_cast<tcflag_t>(~(ISIG | ICANON | IEXTEN | ECHO));
    int set;
    while ((set = tcsetattr(STDIN_FILENO, TCSANOW, &mode)) < 0 && errno == EINTR) {
    }
    return set == 0;
}

} // namespace

int wait_readable(const timespec *timeout, const sigset_t *mask)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    return pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, timeout, mask);
}

void Reader::feed(input_event::Scanner &scanner, const sigset_t *mask)
{
    if (kept_size_ > 0) {
        unsigned char byte = kept_[0];
        --kept_size_;
        std::memmove(kept_, kept_ + 1, kept_size_);
        scanner.take(&byte);
        return;
    }

    input_event::Wait wait = scanner.wait();
    // A wait for a new event is where signals come, so it is never skipped.
    if (wait == input_event::Wait::forever)
        known_queued_ = 0;
    if (wait == input_event::Wait::if_there) {
        int count = queued();
        if (count <= 0 || count > flood_bytes) {
            scanner.take(nullptr);
            return;
        }
        known_queued_ = static_cast<std::size_t>(count);
    } else if (known_queued_ == 0) {
        timespec timeout =
            after_ms(wait == input_event::Wait::paste ? rest_of_paste_ms : rest_of_key_ms);
        int ready = wait_readable(wait == input_event::Wait::forever ? nullptr : &timeout, mask);
        if (ready < 0 && errno == EINTR)
            return;
        if (ready <= 0) {
            scanner.take(nullptr);
            return;
        }
        // Within an event, what the terminal holds is read on without waiting for each byte.
        int count = wait == input_event::Wait::forever ? 0 : queued();
        known_queued_ = count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    unsigned char bytes[4096];
    std::size_t wanted = scanner.surely_needed();
    if (wanted < 1)
        wanted = 1;
    if (wanted > sizeof bytes)
        wanted = sizeof bytes;
    if (known_queued_ > 0 && wanted > known_queued_)
        wanted = known_queued_;
    ssize_t got = read(STDIN_FILENO, bytes, wanted);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        known_queued_ = 0;
        scanner.take(nullptr);
        return;
    }
    std::size_t count = static_cast<std::size_t>(got);
    known_queued_ = known_queued_ > count ? known_queued_ - count : 0;
    for (std::size_t i = 0; i < count; ++i)
        scanner.take(bytes + i);
}

void Reader::forget_queue()
{
    known_queued_ = 0;
}

void Reader::keep(const unsigned char *bytes, std::size_t count)
{
    if (count == 0)
        return;
    if (count + kept_size_ > sizeof kept_)
        count = sizeof kept_ - kept_size_;
    std::memmove(kept_ + count, kept_, kept_size_);
    std::memcpy(kept_, bytes, count);
    kept_size_ += count;
}

void Reader::put_back(const unsigned char *bytes, std::size_t count)
{
    keep(bytes, count);
    if (kept_size_ == 0 || !may_put_back() || !without_input_processing())
        return;
    // Bytes put back go behind those the terminal holds, so those are read first and put
    // back after them, in order.
    unsigned char all[sizeof kept_ + flood_bytes];
    std::memcpy(all, kept_, kept_size_);
    std::size_t total = kept_size_;
    kept_size_ = 0;
    int rest = queued();
    if (rest < 0 || rest > flood_bytes)
        return;
    if (rest > 0) {
        ssize_t got = read(STDIN_FILENO, all + total, static_cast<std::size_t>(rest));
        if (got > 0)
            total += static_cast<std::size_t>(got);
    }
#ifdef TIOCSTI
    for (std::size_t i = 0; i < total; ++i) {
        if (ioctl(STDIN_FILENO, TIOCSTI, all + i) != 0)
            return;
    }
#endif
}

} // namespace event_reader
