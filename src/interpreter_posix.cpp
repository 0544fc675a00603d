// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// The command interpreter's "pause" built-in, for systems whose shell lacks it.

#include "interpreter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "event_reader.h"
#include "input_event.h"
#include "terminal_hold.h"

namespace {

constexpr char message[] = "Premere un tasto per continuare . . . ";

// Whether the terminal sends UTF-8, as the locale says: LC_ALL, LC_CTYPE or LANG, whichever
// is set first. Only a character set named in it, as in it_IT.ISO-8859-1, says otherwise.
bool utf8_terminal()
{
    constexpr const char *locale_variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *variable : locale_variables) {
        const char *locale = std::getenv(variable);
        if (locale == nullptr || *locale == '\0')
            continue;
        const char *codeset = std::strchr(locale, '.');
        if (codeset == nullptr)
            return true;
        const char *utf8 = "utf8";
        for (const char *c = codeset + 1; *c != '\0' && *c != '@'; ++c) {
            if (*c == '-' || *c == '_')
                continue;
            char lower = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
            if (*utf8 == '\0' || lower != *utf8)
                return false;
            ++utf8;
        }
        return *utf8 == '\0';
    }
    return true;
}

// Reads one input event. False if the pause can never hold the terminal.
bool read_event(input_event::Scanner &scanner, event_reader::Reader &reader)
{
    using terminal_hold::Ready;
    while (scanner.wait() != input_event::Wait::done) {
        switch (terminal_hold::before_wait(scanner.wait() == input_event::Wait::forever)) {
        case Ready::wait:
            reader.feed(scanner, terminal_hold::wait_mask());
            break;
        case Ready::lost:
            scanner.take(nullptr);
            break;
        case Ready::never:
            return false;
        }
    }
    return true;
}

// Waits for one input event that ends the pause, with no echo and no Enter needed; the
// events that do not, such as mouse reports, are dropped. Whatever follows that event goes
// back to the terminal, after the pause's line, to be taken and shown as if typed then.
void wait_for_key(bool output_is_terminal)
{
    terminal_hold::begin(output_is_terminal, message, sizeof message - 1);
    event_reader::Reader reader;
    bool utf8 = utf8_terminal();
    bool ended = false;
    while (!ended) {
        input_event::Scanner scanner(utf8);
        if (!read_event(scanner, reader))
            break;
        reader.keep(scanner.unused(), scanner.unused_size());
        ended = scanner.ends_pause();
    }
    terminal_hold::close_line();
    if (ended && terminal_hold::still_held() && event_reader::may_put_back() &&
        reader.gather(terminal_hold::wait_mask()) && terminal_hold::give_back_for_typing())
        reader.put_back();
    terminal_hold::end();
}

// Redirected input: one byte is the key, and the end of input ends the wait.
void read_one_byte()
{
    for (;;) {
        int ready = event_reader::wait_readable(nullptr, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        unsigned char byte;
        if (read(STDIN_FILENO, &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return;
    }
}

int run_pause()
{
    std::fflush(stdout);
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        // Only a pause at a terminal has a line that a signal may need to end. The message
        // follows the flush of keys typed before it, so that a key sent once it shows counts.
        wait_for_key(isatty(STDOUT_FILENO) != 0);
    } else {
        terminal_hold::show_message(message, sizeof message - 1);
        read_one_byte();
        terminal_hold::write_all("\n", 1);
    }
    return 0;
}

} // namespace

int interpreter::system(const char *command_line)
{
    if (command_line != nullptr && std::strcmp(command_line, "pause") == 0)
        return run_pause();
    errno = ENOSYS;
    return -1;
}
