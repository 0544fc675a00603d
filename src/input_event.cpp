// Tells, byte by byte, where one input event from a terminal ends.

#include "input_event.h"

#include <cstring>

#include <unigbrk.h>
#include <unistr.h>

namespace input_event {

namespace {

constexpr unsigned char esc = 0x1b;

// The 8-bit forms of ESC [ and ESC O, which a terminal may send where UTF-8 is not spoken.
constexpr unsigned char csi_8bit = 0x9b;
constexpr unsigned char ss3_8bit = 0x8f;

// A paste comes as CSI 200 ~, the pasted text, and this.
constexpr unsigned char paste_end[] = {esc, '[', '2', '0', '1', '~'};
constexpr unsigned char paste_start[] = {'2', '0', '0'};

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

bool is_continuation(unsigned char byte)
{
    return in_range(byte, 0x80, 0xbf);
}

// How many continuation bytes a lead byte's form calls for. Some forms are never valid
// (0xc0, 0xf5), but a decoder still reads their continuation bytes with them.
int continuation_bytes(unsigned char lead)
{
    if (in_range(lead, 0xc0, 0xdf))
        return 1;
    if (in_range(lead, 0xe0, 0xef))
        return 2;
    if (in_range(lead, 0xf0, 0xf7))
        return 3;
    if (in_range(lead, 0xf8, 0xfb))
        return 4;
    if (in_range(lead, 0xfc, 0xfd))
        return 5;
    return 0;
}

// The code point that the bytes spell, or -1 unless they are exactly one valid character.
std::int32_t decoded(const unsigned char *bytes, std::size_t count)
{
    ucs4_t code_point = 0;
    if (u8_mbtoucr(&code_point, bytes, count) != static_cast<int>(count))
        return -1;
    return static_cast<std::int32_t>(code_point);
}

} // namespace

Scanner::Scanner(bool utf8) : utf8_(utf8)
{
}

Wait Scanner::wait() const
{
    switch (state_) {
    case State::start:
        return Wait::forever;
    case State::cluster:
        return Wait::if_there;
    case State::paste:
        return Wait::paste;
    case State::done:
        return Wait::done;
    default:
        return Wait::briefly;
    }
}

bool Scanner::ends_pause() const
{
    return true;
}

std::size_t Scanner::surely_needed() const
{
    return state_ == State::done ? 0 : 1;
}

const unsigned char *Scanner::unused() const
{
    return unused_;
}

std::size_t Scanner::unused_size() const
{
    return unused_size_;
}

void Scanner::take(const unsigned char *byte)
{
    if (byte == nullptr) {
        finish();
        return;
    }
    const unsigned char b = *byte;
    switch (state_) {
    case State::start:
        if (b == esc)
            state_ = State::escape;
        else if (!utf8_ && b == csi_8bit)
            state_ = State::csi_first;
        else if (!utf8_ && b == ss3_8bit)
            state_ = State::ss3;
        else
            start_character(b);
        break;
    case State::escape:
        if (b == '[')
            state_ = State::csi_first;
        else if (b == 'O')
            state_ = State::ss3;
        else if (b == esc)
            state_ = State::escape_twice;
        else
            start_character(b); // Alt with a character
        break;
    case State::escape_twice: // Alt+Esc, or Alt with a sequence
        if (b == '[')
            state_ = State::csi_first;
        else if (b == 'O')
            state_ = State::ss3;
        else
            end_before(byte, 1);
        break;
    case State::csi_first:
        if (b == 'M') {
            // A mouse report in the X10 encoding: button, column and row, a byte each.
            state_ = State::mouse;
            left_ = 3;
            break;
        }
        if (b == '[') {
            state_ = State::one_more; // the Linux console's function keys
            break;
        }
        state_ = State::csi;
        matched_ = 0;
        maybe_paste_ = true;
        [[fallthrough]];
    case State::csi:
        if (in_range(b, 0x20, 0x3f)) {
            // Parameter and intermediate bytes; a paste's opening has 200 alone.
            maybe_paste_ =
                maybe_paste_ && matched_ < sizeof paste_start && b == paste_start[matched_];
            ++matched_;
        } else {
            end_csi(b);
        }
        break;
    case State::ss3:
        if (in_range(b, 0x40, 0x7e))
            state_ = State::done;
        else if (!in_range(b, 0x30, 0x3f))
            end_before(byte, 1);
        break;
    case State::one_more:
        state_ = State::done;
        break;
    case State::mouse:
        if (b < 0x20)
            end_before(byte, 1);
        else if (--left_ == 0)
            state_ = State::done;
        break;
    case State::paste:
        if (b == paste_end[matched_]) {
            if (++matched_ == sizeof paste_end)
                state_ = State::done;
        } else if (!utf8_ && b == csi_8bit) {
            matched_ = 2;
        } else {
            matched_ = b == esc ? 1 : 0;
        }
        break;
    case State::character:
        if (!is_continuation(b)) {
            end_before(byte, 1);
        } else {
            bytes_[count_++] = b;
            if (--left_ == 0)
                begin_cluster(decoded(bytes_, count_));
        }
        break;
    case State::cluster:
        extend_cluster(b);
        break;
    case State::done:
        break;
    }
}

void Scanner::start_character(unsigned char byte)
{
    if (!utf8_) {
        state_ = State::done; // a byte for each character
        return;
    }
    count_ = 0;
    bytes_[count_++] = byte;
    left_ = continuation_bytes(byte);
    if (left_ > 0) {
        state_ = State::character;
    } else if (byte < 0x80) {
        begin_cluster(byte);
    } else {
        state_ = State::done; // a stray continuation byte, or 0xfe or 0xff
    }
}

void Scanner::end_csi(unsigned char byte)
{
    if (!in_range(byte, 0x40, 0x7e)) {
        end_before(&byte, 1);
        return;
    }
    if (maybe_paste_ && matched_ == sizeof paste_start && byte == '~') {
        state_ = State::paste;
        matched_ = 0;
        return;
    }
    state_ = State::done;
}

// A valid code point begins a cluster, which the code points after it may extend.
void Scanner::begin_cluster(std::int32_t code_point)
{
    count_ = 0;
    if (code_point < 0) {
        state_ = State::done;
        return;
    }
    cluster_[0] = static_cast<std::uint32_t>(code_point);
    cluster_size_ = 1;
    state_ = State::cluster;
}

// Reads the next code point and keeps it if Unicode's rules put no grapheme break before it.
void Scanner::extend_cluster(unsigned char byte)
{
    bytes_[count_++] = byte;
    if (count_ == 1) {
        left_ = byte < 0x80 ? 0 : in_range(byte, 0xc2, 0xf4) ? continuation_bytes(byte) : -1;
        if (left_ < 0) {
            end_before(bytes_, count_);
            return;
        }
    } else if (!is_continuation(byte)) {
        end_before(bytes_, count_);
        return;
    } else {
        --left_;
    }
    if (left_ > 0)
        return;

    std::int32_t next = decoded(bytes_, count_);
    if (next < 0) {
        end_before(bytes_, count_);
        return;
    }
    if (cluster_size_ == sizeof cluster_ / sizeof cluster_[0]) {
        std::memmove(cluster_, cluster_ + 1, sizeof cluster_ - sizeof cluster_[0]);
        --cluster_size_;
    }
    cluster_[cluster_size_++] = static_cast<std::uint32_t>(next);
    char breaks[sizeof cluster_ / sizeof cluster_[0]];
    uc_grapheme_breaks(cluster_, cluster_size_, breaks);
    if (breaks[cluster_size_ - 1] != 0) {
        --cluster_size_;
        end_before(bytes_, count_);
        return;
    }
    count_ = 0;
}

void Scanner::end_before(const unsigned char *bytes, std::size_t count)
{
    unused_size_ = count < sizeof unused_ ? count : sizeof unused_;
    std::memcpy(unused_, bytes, unused_size_);
    state_ = State::done;
}

// No more bytes came in time: what was read is the whole event, but for the start of a
// character that may follow a cluster, which belongs to the next one.
void Scanner::finish()
{
    if (state_ == State::cluster && count_ > 0)
        end_before(bytes_, count_);
    else
        state_ = State::done;
}

} // namespace input_event
