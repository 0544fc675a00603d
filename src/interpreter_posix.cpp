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

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "event_reader.h"
#include "input_event.h"
#include "terminal_hold.h"

namespace {

constexpr char message[] = "Premere un tasto per continuare . . . ";

// Where the pause does not hold a terminal, so that no signal can catch it half done.
void write_all(const char *text, std::size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EAGAIN) {
            pollfd out = {STDOUT_FILENO, POLLOUT, 0};
            poll(&out, 1, -1);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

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
enum class Ending { key, lost, hung_up };

// Does what a signal asks, or a key for one, which the terminal would send to the whole
// process group: ends the program, or stops it until it is continued.
void act_on(int signal, bool whole_group)
{
    if (signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU)
        terminal_hold::stop(signal, whole_group);
    else
        terminal_hold::end_by(signal, whole_group);
}

// Reads input events until one ends the pause. Before every wait, and after every signal and
// failure, the terminal is judged: where the pause took it afresh, it asked again, and what it
// read before is gone, as the terminal discards what it holds on a stop.
Ending read_until_key(event_reader::Reader &reader, bool utf8)
{
    using event_reader::Step;
    using terminal_hold::Verdict;
    input_event::Scanner scanner(utf8);
    // Ctrl+C, Ctrl+\ or Ctrl+Z inside a paste acts once the rest of that paste has come and
    // gone, so that none of it reaches the shell: its signal, whether a key sent it, whether
    // the pause has asked the terminal for the rest since the paste last went on, and what it
    // had read when it asked.
    int cut_by = 0;
    bool cut_by_key = false;
    bool asked = false;
    std::size_t asked_at = 0;
    const auto cut_or_act = [&](int signal, bool key) {
        if (cut_by == 0 && scanner.in_paste() &&
            (signal == SIGINT || signal == SIGQUIT || signal == SIGTSTP)) {
            cut_by = signal;
            cut_by_key = key;
            asked = false;
            return;
        }
        // As the terminal on such a key, the pause drops what it holds and read.
        if (key)
            terminal_hold::flush_as_keys_do();
        reader.drop();
        scanner = input_event::Scanner(utf8);
        act_on(signal, key);
    };
    int error = 0;
    for (;;) {
        // A signal is acted on once whatever it interrupted, a wait or a write, has returned.
        if (int signal = terminal_hold::caught_signal()) {
            cut_or_act(signal, false);
            continue;
        }
        switch (terminal_hold::judge(error)) {
        case Verdict::kept:
            break;
        case Verdict::background:
            // A job in the background that wants the terminal is stopped, as the terminal
            // stops any program that would set it from there, until it is brought back.
            if (!terminal_hold::stop(SIGTTOU, true))
                return Ending::lost;
            continue;
        case Verdict::taken:
            reader.drop();
            scanner = input_event::Scanner(utf8);
            cut_by = 0;
            break;
        case Verdict::lost:
            return Ending::lost;
        case Verdict::hung_up:
            return Ending::hung_up;
        }
        error = 0;
        switch (reader.advance(scanner)) {
        case Step::event:
            reader.next_event(scanner);
            // The terminal's flush at a key may take any part of a paste, a piece's start, so
            // that its bare rest reads as the paste's end and another event: a signal that came
            // with the paste's last bytes counts first, and while a paste that a key cut runs
            // out, what comes is dropped whatever it is.
            if (cut_by == 0 && scanner.in_paste()) {
                terminal_hold::let_signals_in();
                if (int signal = terminal_hold::caught_signal())
                    cut_or_act(signal, false);
            }
            if (cut_by == 0 && scanner.ends_pause())
                return Ending::key;
            scanner = input_event::Scanner(utf8);
            break;
        case Step::key:
            cut_or_act(reader.key(), true);
            break;
        case Step::failed:
            error = reader.failure();
            break;
        case Step::wait:
            // More than a reply since the pause asked is more of the paste.
            if (asked && reader.taken() - asked_at > terminal_hold::longest_reply)
                asked = false;
            switch (reader.wait(cut_by != 0, asked)) {
            case 0:
                if (cut_by == 0) {
                    scanner.decide();
                } else if (!asked) {
                    // A terminal that holds back the rest of a long paste, as mlterm does once
                    // its reader falls behind, sends it when it has something else to send: a
                    // reply.
                    terminal_hold::ask_terminal();
                    asked = true;
                    asked_at = reader.taken();
                } else {
                    cut_or_act(cut_by, cut_by_key);
                    cut_by = 0;
                }
                break;
            case 1:
                break;
            default:
                if (errno != EINTR)
                    error = errno;
                break;
            }
            break;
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
        write_all(message, sizeof message - 1);
        write_all("\n", 1);
        return;
    }
    terminal_hold::begin(output_is_terminal, message, sizeof message - 1);
    Ending ending = read_until_key(reader, utf8_terminal());
    terminal_hold::end_line();
    if (ending == Ending::key)
        reader.put_back();
    // What a signal asked meanwhile comes once what the pause held has gone back.
    if (int signal = terminal_hold::caught_signal())
        act_on(signal, false);
    terminal_hold::end();
    // As any program at a terminal that hung up, unless told to ignore it.
    if (ending == Ending::hung_up)
        raise(SIGHUP);
}

// Redirected input: one byte is the key, and the end of input ends the wait.
void read_one_byte()
{
    for (;;) {
        int ready = terminal_hold::wait_readable(STDIN_FILENO, nullptr);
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
        write_all(message, sizeof message - 1);
        read_one_byte();
        write_all("\n", 1);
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
