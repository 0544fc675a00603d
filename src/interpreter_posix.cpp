// The command interpreter's "pause" built-in, for systems whose shell lacks it.

#include "interpreter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char message[] = "Premere un tasto per continuare . . . ";

// Set before any handler is installed and read by the handlers.
termios saved_mode;
termios key_mode;

void write_all(const char *text, std::size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void set_mode(const termios &mode)
{
    while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) < 0 && errno == EINTR) {
    }
}

void set_handler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void unblock(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Gives the terminal back, then lets the signal take its default action: for
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, ending the program as it would have.
extern "C" void act_by_default(int signal)
{
    set_mode(saved_mode);
    set_handler(signal, SIG_DFL);
    unblock(signal);
    raise(signal);
}

// Stops with the terminal given back, and takes it again once continued.
extern "C" void on_stop_signal(int signal)
{
    int saved_errno = errno;
    act_by_default(signal);
    set_handler(signal, on_stop_signal);
    set_mode(key_mode);
    write_all(message, sizeof message - 1);
    errno = saved_errno;
}

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t caught_count = sizeof caught_signals / sizeof caught_signals[0];

// Reads one byte, waiting at most timeout_ms (forever when negative); false if none came.
bool read_byte(unsigned char &byte, int timeout_ms)
{
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got == 1;
    }
}

// Whether key[0..length) is a whole key press: a single byte, a UTF-8
// character, or an escape sequence such as an arrow or function key sends.
bool whole_key(const unsigned char *key, std::size_t length)
{
    unsigned char lead = key[0];
    if (lead == 0x1b) {
        if (length == 1)
            return false;
        if (key[1] == '[')
            return length > 2 && key[length - 1] >= 0x40 && key[length - 1] <= 0x7e;
        if (key[1] == 'O')
            return length > 2;
        return true;
    }
    if (lead >= 0xf0 && lead <= 0xf4)
        return length == 4;
    if (lead >= 0xe0 && lead <= 0xef)
        return length == 3;
    if (lead >= 0xc2 && lead <= 0xdf)
        return length == 2;
    return true;
}

// Waits for one key press at the terminal, with no echo and no Enter needed.
void wait_for_key()
{
    key_mode = saved_mode;
    key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;

    // A signal ignored at start stays ignored, as the shell that started us meant.
    struct sigaction old_actions[caught_count];
    for (std::size_t i = 0; i < caught_count; ++i) {
        sigaction(caught_signals[i], nullptr, &old_actions[i]);
        if (old_actions[i].sa_handler != SIG_IGN)
            set_handler(caught_signals[i],
                        caught_signals[i] == SIGTSTP ? on_stop_signal : act_by_default);
    }

    // Flushing discards keys typed before the pause, so it waits for a fresh one.
    while (tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_mode) < 0 && errno == EINTR) {
    }

    // The rest of a multi-byte key follows the first byte at once; a lone Esc
    // is told from the start of a sequence by the silence after it.
    constexpr int rest_of_key_ms = 50;
    unsigned char key[16];
    if (read_byte(key[0], -1)) {
        std::size_t length = 1;
        while (!whole_key(key, length) && length < sizeof key &&
               read_byte(key[length], rest_of_key_ms))
            ++length;
    }

    set_mode(saved_mode);
    for (std::size_t i = 0; i < caught_count; ++i)
        sigaction(caught_signals[i], &old_actions[i], nullptr);
}

int run_pause()
{
    std::fflush(stdout);
    write_all(message, sizeof message - 1);

    if (tcgetattr(STDIN_FILENO, &saved_mode) == 0) {
        wait_for_key();
    } else {
        // Redirected input: one byte is the key, and the end of input ends the wait.
        unsigned char byte;
        read_byte(byte, -1);
    }

    write_all("\n", 1);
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
