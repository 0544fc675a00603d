// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Tells where one input event from a terminal ends, in the bytes read so far.

#include "input_event.h"

#include <utf8proc.h>

namespace input_event {

namespace {

constexpr unsigned char esc = 0x1b;
constexpr unsigned char bel = 0x07;
constexpr unsigned char can = 0x18;
constexpr unsigned char sub = 0x1a;

// The 8-bit forms of ESC [, ESC O, ESC ], ESC P, ESC X, ESC ^, ESC _ and ESC \, which a
// terminal may send where UTF-8 is not spoken.
constexpr unsigned char csi_8bit = 0x9b;
constexpr unsigned char ss3_8bit = 0x8f;
constexpr unsigned char osc_8bit = 0x9d;
constexpr unsigned char dcs_8bit = 0x90;
constexpr unsigned char sos_8bit = 0x98;
constexpr unsigned char pm_8bit = 0x9e;
constexpr unsigned char apc_8bit = 0x9f;
constexpr unsigned char st_8bit = 0x9c;

// A paste comes as CSI 200 ~, the pasted text, and CSI 201 ~.
constexpr unsigned char paste_start[] = {esc, '[', '2', '0', '0', '~'};
constexpr unsigned char paste_end[] = {esc, '[', '2', '0', '1', '~'};

// A key's control sequence is a few bytes; this bounds one that never ends.
constexpr std::size_t longest_sequence = 256;

// A character of dozens of combining marks, or a family of emoji joined by ZWJ, is well
// under this; Unicode's stream-safe format allows no more than 30 marks in a row, and a
// longer run is more likely a flood than one character.
constexpr std::size_t longest_cluster = longest_event;

// A character is sent in one write, and is taken whole up to longest_cluster bytes, far past any
// real one (Unicode's stream-safe text holds a starter and 30 combining marks, 124 bytes of
// UTF-8; the longest emoji sequences take 35); a paste or typed-ahead text queued behind it
// fills the queue, far past this.
constexpr std::size_t flood_bytes = 1024;

// The parameters' values are only compared with small numbers, so larger ones stop here.
constexpr int value_cap = 10000;

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

bool is_continuation(unsigned char byte)
{
    return in_range(byte, 0x80, 0xbf);
}

// How many continuation bytes a valid lead byte calls for, or -1 for a byte that begins no
// well-formed sequence: a continuation byte, C0, C1, or F5 to FF.
int continuation_bytes(unsigned char lead)
{
    if (lead < 0x80)
        return 0;
    if (in_range(lead, 0xc2, 0xdf))
        return 1;
    if (in_range(lead, 0xe0, 0xef))
        return 2;
    if (in_range(lead, 0xf0, 0xf4))
        return 3;
    return -1;
}

// The bytes that may follow those of a sequence so far, as Unicode's table of well-formed
// UTF-8 says: the second byte's range depends on the lead byte, so that no overlong form, no
// surrogate and nothing past U+10FFFF is well-formed. A sequence ends, ill-formed, at its
// first byte that does not fit (its "maximal subpart"), and that byte begins the next one.
struct Range {
    unsigned char low;
    unsigned char high;
};

bool fits(Range range, unsigned char byte)
{
    return in_range(byte, range.low, range.high);
}

Range next_byte_range(const unsigned char *bytes, std::size_t count)
{
    if (count == 1) {
        switch (bytes[0]) {
        case 0xe0:
            return {0xa0, 0xbf};
        case 0xed:
            return {0x80, 0x9f};
        case 0xf0:
            return {0x90, 0xbf};
        case 0xf4:
            return {0x80, 0x8f};
        default:
            break;
        }
    }
    return {0x80, 0xbf};
}

// The code point that the bytes spell, or -1 unless they are exactly one valid character.
std::int32_t decoded(const unsigned char *bytes, std::size_t count)
{
    utf8proc_int32_t code_point = -1;
    if (utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(count), &code_point) !=
        static_cast<utf8proc_ssize_t>(count))
        return -1;
    return code_point;
}

// Whether a byte opens a string that runs to ST: OSC, DCS, SOS, PM or APC, after ESC.
bool opens_string(unsigned char byte)
{
    return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

bool opens_string_8bit(unsigned char byte)
{
    return byte == osc_8bit || byte == dcs_8bit || byte == sos_8bit || byte == pm_8bit ||
           byte == apc_8bit;
}

} // namespace

Scanner::Scanner(bool utf8) : utf8_(utf8)
{
}

Wait Scanner::wait(std::size_t queued)
{
    // Where only what the terminal has already can extend the event, as it sends a character
    // or a report in one write, what it lacks now it will not send.
    bool only_if_queued = false;
    switch (state_) {
    case State::start:
        return Wait::forever;
    case State::cluster:
        only_if_queued = true;
        break;
    case State::csi_dollar:
        // rxvt's shifted keys end with $; a mode report goes on to y, and is worth waiting for.
        only_if_queued = !is_reply();
        break;
    case State::mouse:
        // Once its three bytes are there, only what is queued can make it one of mode 1005,
        // but a field's continuation byte is waited for.
        only_if_queued = report_bytes_ >= 3 && !utf8_lead_;
        break;
    case State::string:
        return string_body_ ? Wait::patiently : Wait::briefly;
    case State::paste:
        // A terminal may send a long paste in parts as the user acts, so that pasted text
        // would reach the shell unmarked were the pause to give up on it.
        return Wait::forever;
    case State::after_paste:
        return Wait::next_piece;
    case State::done:
        return Wait::done;
    default:
        return Wait::briefly;
    }
    if (!only_if_queued)
        return Wait::briefly;
    // A queue longer than a character can be is typed-ahead text or a paste that the
    // terminal did not mark, which is not read for the character's sake.
    if (queued == 0 || (state_ != State::mouse && queued > flood_bytes))
        decide();
    return done() ? Wait::done : Wait::briefly;
}

bool Scanner::done() const
{
    return state_ == State::done;
}

bool Scanner::ends_pause() const
{
    return ends_pause_;
}

std::size_t Scanner::surely_needed() const
{
    switch (state_) {
    case State::done:
        return 0;
    case State::paste:
        // The closing sequence is at least this far away; in 8 bits it may be 0x9b 201 ~.
        if (matched_ == 0 && !utf8_)
            return sizeof paste_end - 1;
        return sizeof paste_end - matched_;
    case State::mouse:
        // Either reading needs at least the default encoding's three bytes.
        return report_bytes_ < 3 ? static_cast<std::size_t>(3 - report_bytes_) : 1;
    default:
        return 1;
    }
}

bool Scanner::in_body() const
{
    return state_ == State::paste || (state_ == State::string && string_body_);
}

bool Scanner::in_paste() const
{
    return pasted_;
}

std::size_t Scanner::unused() const
{
    return unused_;
}

std::size_t Scanner::scan(const unsigned char *bytes, std::size_t count)
{
    std::size_t taken = 0;
    while (taken < count && state_ != State::done)
        take(bytes[taken++]);
    return taken;
}

void Scanner::take(unsigned char b)
{
    ++size_;
    switch (state_) {
    case State::start:
        if (b == esc)
            state_ = State::escape;
        else if (!utf8_ && b == csi_8bit)
            state_ = State::csi_first;
        else if (!utf8_ && b == ss3_8bit)
            state_ = State::ss3;
        else if (!utf8_ && opens_string_8bit(b))
            state_ = State::string;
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
        else if (opens_string(b))
            state_ = State::string; // or Alt with that letter, if nothing follows
        else if (in_range(b, 0x20, 0x2f))
            state_ = State::escape_intermediate; // or Alt with that sign
        else
            start_character(b); // Alt with a character
        break;
    case State::escape_twice: // Alt+Esc, or Alt with a sequence
        if (b == '[')
            state_ = State::csi_first;
        else if (b == 'O')
            state_ = State::ss3;
        else
            end_before(1);
        break;
    case State::escape_intermediate:
        // ESC, intermediates, then a final byte: a control function, as in ESC ( B.
        if (in_range(b, 0x30, 0x7e))
            end(false);
        else if (!in_range(b, 0x20, 0x2f))
            end_before(1);
        else if (size_ == longest_sequence)
            end(true);
        break;
    case State::csi_first:
        if (b == 'M') {
            // A mouse report: button, column and row.
            state_ = State::mouse;
            utf8_fits_ = utf8_;
            break;
        }
        if (b == '[') {
            state_ = State::one_more; // the Linux console's function keys
            break;
        }
        state_ = State::csi;
        if (in_range(b, 0x3c, 0x3f)) {
            private_ = b;
            break;
        }
        csi_byte(b);
        break;
    case State::csi:
        csi_byte(b);
        break;
    case State::csi_dollar:
        // rxvt ends a shifted key with '$', after one parameter and no private marker, so
        // what follows it is not a mode report's 'y' even if it is one.
        if (!is_reply())
            end_before(1);
        else if (b == 'y')
            end(false);
        else
            end_before(1, false);
        break;
    case State::ss3:
        if (!in_range(b, 0x30, 0x7e))
            end_before(1);
        else if (b >= 0x40 || size_ == longest_sequence)
            end(true);
        break;
    case State::one_more:
        end(true);
        break;
    case State::mouse:
        mouse_byte(b);
        break;
    case State::string:
    case State::string_escape:
        string_byte(b);
        break;
    case State::paste:
        paste_byte(b);
        break;
    case State::after_paste:
        after_paste_byte(b);
        break;
    case State::character:
        if (!fits(next_byte_range(bytes_, count_), b)) {
            end_before(1);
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
        end(true); // a byte for each character
        return;
    }
    count_ = 0;
    bytes_[count_++] = byte;
    left_ = continuation_bytes(byte);
    if (left_ > 0)
        state_ = State::character;
    else if (left_ == 0)
        begin_cluster(byte);
    else
        end(true); // a byte that begins no character is one ill-formed character
}

void Scanner::csi_byte(unsigned char byte)
{
    if (in_range(byte, 0x30, 0x3f)) {
        if (intermediate_) {
            end(true); // parameters after an intermediate: no terminal sends that
            return;
        }
        if (parameters_ == 0)
            parameters_ = 1;
        if (byte == ';' || byte == ':') {
            ++parameters_;
        } else if (in_range(byte, '0', '9') && parameters_ <= 2) {
            int &value = values_[parameters_ - 1];
            value = value >= value_cap ? value_cap : value * 10 + (byte - '0');
        }
        ++parameter_bytes_;
    } else if (byte == '$') {
        state_ = State::csi_dollar;
        return;
    } else if (in_range(byte, 0x20, 0x2f)) {
        intermediate_ = true;
    } else {
        end_csi(byte);
        return;
    }
    if (size_ == longest_sequence)
        end(!is_reply());
}

// Only replies carry a private marker: SGR mouse reports (<), the device attributes (> and
// ?), DEC's status and mode reports and cursor position (?). So does a mode report's second
// parameter before its $ y.
bool Scanner::is_reply() const
{
    return private_ != 0 || (state_ == State::csi_dollar && parameters_ >= 2);
}

void Scanner::end_csi(unsigned char byte)
{
    if (!in_range(byte, 0x40, 0x7e)) {
        // A control byte cuts the sequence short; what came before it is the key, or a reply.
        end_before(1, !is_reply());
        return;
    }
    if (private_ != 0) {
        end(false);
        return;
    }
    if (!intermediate_ && parameter_bytes_ == 3 && values_[0] == 200 && byte == '~') {
        state_ = State::paste;
        pasted_ = true;
        matched_ = 0;
        return;
    }
    bool report = false;
    switch (byte) {
    case 'M':
        report = parameters_ == 3; // urxvt's mouse report: button, column and row
        break;
    case 'I':
    case 'O':
        report = parameters_ == 0; // focus in and out
        break;
    case 'n': // a status report
    case 't': // a window report
        report = true;
        break;
    case 'R':
        // A cursor position report has a row and a column, but xterm sends F3 with Shift,
        // Ctrl or Alt as row 1 and a column from 2 to 16. A lost report does no harm, while
        // a lost key would leave the pause deaf to it, so those stay keys.
        report = parameters_ == 2 && !(values_[0] == 1 && values_[1] >= 2 && values_[1] <= 16);
        break;
    default:
        break;
    }
    end(!report);
}

void Scanner::mouse_byte(unsigned char byte)
{
    // In the default encoding any byte is a field, even NUL or one past 0x7f. With UTF-8
    // coordinates (mode 1005) a field is a byte up to 0x7f or a lead and a continuation byte,
    // so a lead byte from 0xc2 to 0xdf followed by a continuation byte fits either reading.
    if (utf8_fits_) {
        if (utf8_lead_) {
            utf8_lead_ = false;
            if (is_continuation(byte))
                ++utf8_fields_;
            else
                utf8_fits_ = false;
        } else if (in_range(byte, 0x20, 0x7f)) {
            ++utf8_fields_;
        } else if (in_range(byte, 0xc2, 0xdf)) {
            utf8_lead_ = true;
        } else {
            utf8_fits_ = false;
        }
    }
    bytes_[report_bytes_++] = byte;
    const bool utf8_complete = utf8_fits_ && utf8_fields_ == 3;
    if (report_bytes_ < 3)
        return;
    if (report_bytes_ == 3) {
        if (!utf8_fits_ || utf8_complete)
            end(false);
        return;
    }
    // Past the default encoding's three bytes only mode 1005 goes on; where it does not, the
    // bytes past the three begin the next event.
    if (utf8_complete) {
        end(false);
    } else if (!utf8_fits_) {
        end_before(static_cast<std::size_t>(report_bytes_ - 3), false);
    }
}

void Scanner::string_byte(unsigned char b)
{
    if (state_ == State::string_escape) {
        if (b == '\\')
            end(false);
        else
            end_before(2, !string_body_); // ESC cut the string short and begins the next event
        return;
    }
    if (b == bel || b == can || b == sub || (!utf8_ && b == st_8bit))
        end(false);
    else if (b == esc)
        state_ = State::string_escape;
    else
        string_body_ = true;
}

void Scanner::paste_byte(unsigned char byte)
{
    if (byte == paste_end[matched_]) {
        if (++matched_ == sizeof paste_end) {
            // Some terminals bracket every few kB of a selection apart, so a paste's start
            // that follows at once continues the same paste.
            state_ = State::after_paste;
            matched_ = 0;
            count_ = 0;
        }
    } else if (!utf8_ && byte == csi_8bit) {
        matched_ = 2;
    } else {
        matched_ = byte == esc ? 1 : 0;
    }
}

void Scanner::after_paste_byte(unsigned char byte)
{
    bytes_[count_++] = byte;
    if (byte == paste_start[matched_]) {
        ++matched_;
    } else if (!utf8_ && matched_ == 0 && byte == csi_8bit) {
        matched_ = 2;
    } else {
        end_before(count_);
        return;
    }
    if (matched_ == sizeof paste_start) {
        state_ = State::paste;
        matched_ = 0;
    }
}

// A valid code point begins a cluster, which the code points after it may extend.
void Scanner::begin_cluster(std::int32_t code_point)
{
    if (code_point < 0) {
        end(true);
        return;
    }
    // Unicode's rules break after a control character or LF whatever follows, so nothing
    // there needs looking at; after CR, LF may still follow.
    const auto boundary = static_cast<int>(utf8proc_get_property(code_point)->boundclass);
    if (boundary == UTF8PROC_BOUNDCLASS_CONTROL || boundary == UTF8PROC_BOUNDCLASS_LF) {
        end(true);
        return;
    }
    count_ = 0;
    last_ = code_point;
    break_state_ = 0;
    state_ = State::cluster;
}

// Reads the next code point and keeps it if Unicode's rules put no grapheme break before it.
void Scanner::extend_cluster(unsigned char byte)
{
    if (count_ > 0 && !fits(next_byte_range(bytes_, count_), byte)) {
        bytes_[count_++] = byte;
        end_before(count_);
        return;
    }
    bytes_[count_++] = byte;
    if (count_ == 1) {
        left_ = continuation_bytes(byte);
        if (left_ < 0) {
            end_before(count_);
            return;
        }
    } else {
        --left_;
    }
    if (left_ > 0)
        return;

    std::int32_t next = decoded(bytes_, count_);
    if (next < 0 || size_ > longest_cluster ||
        utf8proc_grapheme_break_stateful(last_, next, &break_state_)) {
        end_before(count_);
        return;
    }
    // Unicode's rules break after LF whatever follows, also when CR came first.
    if (next == '\n') {
        end(true);
        return;
    }
    last_ = next;
    count_ = 0;
}

void Scanner::end_before(std::size_t count, bool ends_pause)
{
    unused_ = count;
    size_ -= count;
    end(ends_pause);
}

void Scanner::end(bool ends_pause)
{
    ends_pause_ = ends_pause;
    state_ = State::done;
}

// No more bytes came in time. What was read is the whole event, but for the start of a
// character that may follow a cluster, or of a paste that may follow a paste, which belongs to
// the next one. A sequence left unfinished was typed, a key, unless it can only be a reply
// or a report, which no key press sent.
void Scanner::decide()
{
    if (state_ == State::done)
        return;
    switch (state_) {
    case State::cluster:
    case State::after_paste:
        if (count_ > 0)
            end_before(count_);
        else
            end(true);
        break;
    case State::mouse:
        end(report_bytes_ == 0);
        break;
    case State::string:
    case State::string_escape:
        end(!string_body_);
        break;
    default:
        end(!is_reply());
        break;
    }
}

} // namespace input_event
