// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Tells where one input event from a terminal ends, in the bytes read so far: a key, a whole
// user-perceived character, a paste, a mouse or focus report, or a terminal's reply.

#pragma once

#include <cstddef>
#include <cstdint>

namespace input_event {

// How long more bytes are worth waiting for, once none is queued.
enum class Wait {
    forever,    // nothing read yet, or an open paste, which only its end ends
    briefly,    // the bytes so far may begin something longer (Esc, an unfinished sequence)
    patiently,  // inside a string, whose end is marked, so that gaps are waited out
    next_piece, // after a paste's end, where the terminal may send another piece of it
    done,       // the event is complete
};

// No event but a paste or a string is longer than this many bytes: a character of more
// is cut there.
constexpr std::size_t longest_event = 512;
constexpr std::size_t longest_look_back = 8;

class Scanner {
  public:
    // utf8 says whether the terminal sends UTF-8, or one byte for each character.
    explicit Scanner(bool utf8);

    // Looks at the next bytes read, until the event is complete; returns how many it took.
    std::size_t scan(const unsigned char *bytes, std::size_t count);

    // Told how many bytes the terminal holds beyond those scanned, says how long more are worth
    // waiting for once none is. Where only bytes already there can extend the event (the rest
    // of a character, a byte after rxvt's $, the rest of a mode-1005 mouse report), none, or more
    // than a character's worth of type-ahead, completes it.
    Wait wait(std::size_t queued);

    bool done() const;

    // The wait ran out: the event is what was read.
    void decide();

    // Once done: true for a key, a character or a paste; false for a mouse report, a focus
    // report or a terminal's reply, which no key press sent.
    bool ends_pause() const;

    // At least this many of the next bytes belong to the event whatever they are (1 where
    // unknown, 0 once done).
    std::size_t surely_needed() const;

    // Whether the event is inside a paste or a string, which any number of bytes may extend.
    bool in_body() const;

    // Whether the event is a paste, whose next piece may still come, or, once done, was one.
    bool in_paste() const;

    // Once done: how many of the last bytes taken are not the event's but begin the next one;
    // at most longest_look_back.
    std::size_t unused() const;

  private:
    enum class State {
        start,
        escape,
        escape_twice,
        escape_intermediate,
        csi_first,
        csi,
        csi_dollar,
        ss3,
        one_more,
        mouse,
        string,
        string_escape,
        paste,
        after_paste,
        character,
        cluster,
        done,
    };

    void start_character(unsigned char byte);
    void csi_byte(unsigned char byte);
    void end_csi(unsigned char byte);
    void mouse_byte(unsigned char byte);
    void take(unsigned char byte);
    void string_byte(unsigned char byte);
    void paste_byte(unsigned char byte);
    void after_paste_byte(unsigned char byte);
    bool is_reply() const;
    void begin_cluster(std::int32_t code_point);
    void extend_cluster(unsigned char byte);
    void end_before(std::size_t count, bool ends_pause = true);
    void end(bool ends_pause);

    bool utf8_;
    State state_ = State::start;
    bool ends_pause_ = true;
    std::size_t size_ = 0; // bytes taken, with any that may begin the next event

    // A control sequence's parameters, as far as they tell a key from a report.
    unsigned char private_ = 0; // a leading '<', '=', '>' or '?'
    int parameters_ = 0;
    int values_[2] = {};
    std::size_t parameter_bytes_ = 0;
    bool intermediate_ = false;

    int left_ = 0;             // bytes still to come in a character
    bool string_body_ = false; // a string has begun, so ESC ] and the like were no Alt key

    // A mouse report's bytes after ESC [ M, read both as the default encoding's three bytes
    // and as mode 1005's three UTF-8 characters while that reading still fits.
    int report_bytes_ = 0;
    int utf8_fields_ = 0;
    bool utf8_lead_ = false; // a lead byte awaits its continuation byte
    bool utf8_fits_ = false;

    std::size_t matched_ = 0; // bytes of a paste's closing or opening sequence matched so far
    bool pasted_ = false;     // the event is a paste

    // The character being read, then the code point that may extend the cluster; or a mouse
    // report's bytes after ESC [ M, or those that may begin another paste after one.
    unsigned char bytes_[longest_look_back] = {};
    std::size_t count_ = 0;

    // The cluster's last code point and the state that Unicode's rules carry along it.
    std::int32_t last_ = 0;
    std::int32_t break_state_ = 0;
    std::size_t unused_ = 0;
};

} // namespace input_event
