// Tells, byte by byte, where one input event from a terminal ends: a key, a mouse report, a
// paste or a whole user-perceived character.

#pragma once

#include <cstddef>
#include <cstdint>

namespace input_event {

// How long the next byte is worth waiting for.
enum class Wait {
    forever,  // nothing read yet
    briefly,  // the bytes so far may still begin something longer, such as Esc or an arrow
    if_there, // only a byte already sent can extend the event: the rest of a character
    paste,    // inside a bracketed paste, whose end is marked
    done,     // the event is complete
};

class Scanner {
  public:
    // utf8 says whether the terminal sends UTF-8, or one byte for each character.
    explicit Scanner(bool utf8);

    Wait wait() const;

    // Takes the next byte, or nullptr when the wait ended without one.
    void take(const unsigned char *byte);

    // Once done: whether the event ends the pause.
    bool ends_pause() const;

    // How many of the next bytes belong to the event whatever they are: 0 once done.
    std::size_t surely_needed() const;

    // The bytes taken last that begin the next event, to be left for the next reader.
    const unsigned char *unused() const;
    std::size_t unused_size() const;

  private:
    enum class State {
        start,
        escape,
        escape_twice,
        csi_first,
        csi,
        ss3,
        one_more,
        mouse,
        paste,
        character,
        cluster,
        done,
    };

    void start_character(unsigned char byte);
    void end_csi(unsigned char byte);
    void begin_cluster(std::int32_t code_point);
    void extend_cluster(unsigned char byte);
    void end_before(const unsigned char *bytes, std::size_t count);
    void finish();

    bool utf8_;
    State state_ = State::start;
    int left_ = 0; // bytes still to come in a mouse report or a character
    std::size_t matched_ = 0;
    bool maybe_paste_ = false;

    // The character being read, then the code point that may extend the cluster.
    unsigned char bytes_[8] = {};
    std::size_t count_ = 0;

    // The cluster's last code points, which are all that its rules look back on.
    std::uint32_t cluster_[16] = {};
    std::size_t cluster_size_ = 0;

    unsigned char unused_[8] = {};
    std::size_t unused_size_ = 0;
};

} // namespace input_event
