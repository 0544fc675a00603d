// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// The command interpreter's "pause" built-in, for systems whose shell lacks it.

#include "interpreter.h"

#include <cerrno>
#include <csignal>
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

// How the wait for a key came to its end.
enum class Ending { key, never, hung_up, unreadable };

// Reads input events until one ends the pause. Before every wait and after every signal the
// pause makes sure that it holds the terminal; where it took it afresh, it asked again, and
// what it read before is gone, as the terminal discards what it holds on a stop.
Ending read_until_key(event_reader::Reader &reader, bool utf8)
{
    using event_reader::Step;
    using terminal_hold::Hold;
    input_event::Scanner scanner(utf8);
    Hold hold = terminal_hold::own();
    for (;;) {
        switch (hold) {
        case Hold::kept:
            break;
        case Hold::taken:
            reader.drop();
            scanner = input_event::Scanner(utf8);
            break;
        case Hold::never:
            return Ending::never;
        case Hold::gone:
            return Ending::hung_up;
        }
        hold = Hold::kept;
        switch (reader.advance(scanner, terminal_hold::suspend_key())) {
        case Step::event:
            reader.next_event(scanner);
            if (scanner.ends_pause())
                return Ending::key;
            scanner = input_event::Scanner(utf8);
            break;
        case Step::wait:
            hold = terminal_hold::own();
            if (hold == Hold::kept && !reader.wait(scanner, terminal_hold::wait_mask()))
                hold = terminal_hold::own(); // a signal came
            break;
        case Step::suspend:
            terminal_hold::stop_for_key();
            scanner = input_event::Scanner(utf8);
            hold = terminal_hold::own();
            break;
        case Step::gone:
            return reader.hung_up() ? Ending::hung_up : Ending::unreadable;
        }
    }
}

// Waits for one input event that ends the pause, with no echo and no Enter needed; the
// events that do not, such as mouse reports, are dropped. Whatever follows that event goes
// back to the terminal, after the pause's line, to be taken and shown as if typed then.
void wait_for_key(bool output_is_terminal)
{
    event_reader::Reader reader;
    if (!reader.open()) {
        // Input that cannot be read ends the pause at once, as the end of input does.
        terminal_hold::show_message(message, sizeof message - 1);
        terminal_hold::write_all("\n", 1);
        return;
    }
    terminal_hold::begin(output_is_terminal, reader.polls(), message, sizeof message - 1);
    Ending ending = read_until_key(reader, utf8_terminal());
    terminal_hold::close_line();
    if (ending == Ending::key)
        reader.put_back(terminal_hold::wait_mask());
    terminal_hold::end();
    // As any program at a terminal that hung up, unless told to ignore it.
    if (ending == Ending::hung_up)
        raise(SIGHUP);
}

// Redirected input: one byte is the key, and the end of input ends the wait.
void read_one_byte()
{
    for (;;) {
        int ready = event_reader::wait_readable(STDIN_FILENO, nullptr, nullptr);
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
