// The command interpreter's "pause" built-in, for systems whose shell lacks it.

#include "interpreter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char message[] = "Premere un tasto per continuare . . . ";

// Every catchable signal whose default action ends the program: each must give the
// terminal back first.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef __linux__
    SIGIO,   SIGPWR,  SIGSTKFLT,
#endif
};

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The handlers and the pause share these. The settings to give back are those the terminal
// had when the pause took it, and they are given back only while the pause holds it in key
// mode: once given back, the terminal may be the shell's again.
termios saved_mode;
volatile std::sig_atomic_t key_mode_held = 0;
volatile std::sig_atomic_t continued = 0;

// The signals the pause handles, and SIGCONT. They are blocked in each handler and around each
// change of the terminal's mode or of the handlers, so that no change is ever left half made.
sigset_t handled;
struct sigaction old_actions[NSIG];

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

void set_mode(const termios &mode, int when)
{
    while (tcsetattr(STDIN_FILENO, when, &mode) < 0 && errno == EINTR) {
    }
}

bool in_key_mode(const termios &mode)
{
    return (mode.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (mode.c_iflag & IXON) == 0 &&
           mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
}

// Takes the terminal's settings as they are now, to give back later, and switches to key
// mode: no line editing, echo, flow control or literal-next key, so that every key counts,
// while Ctrl+C, Ctrl+\ and Ctrl+Z still send their signals.
bool take_key_mode()
{
    if (tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return false;
    termios mode = saved_mode;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    mode.c_iflag &= static_cast<tcflag_t>(~IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;

    // Flushing discards keys typed before the pause, so it waits for a fresh one.
    set_mode(mode, TCSAFLUSH);

    // A change that applied only in part still reports success, so read it back.
    if (tcgetattr(STDIN_FILENO, &mode) == 0 && in_key_mode(mode)) {
        key_mode_held = 1;
        return true;
    }
    set_mode(saved_mode, TCSANOW);
    return false;
}

void give_back()
{
    if (key_mode_held) {
        set_mode(saved_mode, TCSANOW);
        key_mode_held = 0;
    }
}

bool in_foreground()
{
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void set_action(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = handled;
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

sigset_t just(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

// Gives the terminal back, then lets the signal take its default action, which ends the
// program as it would have ended without the pause.
void on_ending_signal(int signal)
{
    give_back();
    set_action(signal, SIG_DFL);
    raise(signal);
    sigset_t set = just(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Continued in the foreground, with the terminal not in key mode (given back at a stop,
// or put back by the shell), the pause takes it again as it is now and asks again.
void on_continue(int)
{
    int saved_errno = errno;
    continued = 1;
    termios mode;
    if (in_foreground() && tcgetattr(STDIN_FILENO, &mode) == 0 && !in_key_mode(mode) &&
        take_key_mode())
        write_all(message, sizeof message - 1);
    errno = saved_errno;
}

// Stops with the terminal given back; SIGCONT takes it again. In an orphaned process group
// the stop is discarded and no SIGCONT comes, so the terminal is taken again at once.
void on_stop_signal(int signal)
{
    int saved_errno = errno;
    give_back();
    continued = 0;
    set_action(signal, SIG_DFL);
    raise(signal);
    // SIGCONT is let through with the stop, so that its handler runs once continued.
    sigset_t set = just(signal);
    sigaddset(&set, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    set_action(signal, on_stop_signal);
    if (!continued && in_foreground())
        take_key_mode();
    errno = saved_errno;
}

bool is_stop_signal(int signal)
{
    for (int stop : stop_signals) {
        if (signal == stop)
            return true;
    }
    return false;
}

void collect_handled()
{
    sigemptyset(&handled);
    for (int signal : ending_signals)
        sigaddset(&handled, signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&handled, signal);
#endif
    for (int signal : stop_signals)
        sigaddset(&handled, signal);
    sigaddset(&handled, SIGCONT);
}

void handle_signals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&handled, signal) != 1)
            continue;
        sigaction(signal, nullptr, &old_actions[signal]);
        if (signal == SIGCONT)
            set_action(signal, on_continue);
        // A signal ignored at start stays ignored, as the shell that started us meant.
        else if (old_actions[signal].sa_handler != SIG_IGN)
            set_action(signal, is_stop_signal(signal) ? on_stop_signal : on_ending_signal);
    }
}

void restore_signals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&handled, signal) == 1)
            sigaction(signal, &old_actions[signal], nullptr);
    }
}

// Reads one byte, waiting at most timeout_ms (forever when negative); false if none came.
bool read_byte(unsigned char &byte, int timeout_ms)
{
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        timeval timeout = {0, static_cast<suseconds_t>(timeout_ms) * 1000};
        int ready = select(STDIN_FILENO + 1, &readable, nullptr, nullptr,
                           timeout_ms < 0 ? nullptr : &timeout);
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

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

int continuation_bytes(unsigned char lead)
{
    if (in_range(lead, 0xc2, 0xdf))
        return 1;
    if (in_range(lead, 0xe0, 0xef))
        return 2;
    if (in_range(lead, 0xf0, 0xf4))
        return 3;
    return 0;
}

// Reads one key press whole, so that no byte of it is left for the shell: a byte, a UTF-8
// character, a CSI or SS3 sequence, or the Linux console's ESC [ [ and one more byte, each
// alone or after an Esc for Alt. The rest of a key follows its first byte at once; a lone
// Esc is told from the start of a sequence by the silence after it.
void read_key()
{
    constexpr int rest_of_key_ms = 50;
    unsigned char byte;
    if (!read_byte(byte, -1))
        return;
    auto next = [&byte] { return read_byte(byte, rest_of_key_ms); };

    if (byte == 0x1b) {
        if (!next() || (byte == 0x1b && !next()))
            return;
        if (byte == '[') {
            if (!next())
                return;
            if (byte == '[') {
                next();
                return;
            }
            // Parameter and intermediate bytes, up to the final byte.
            while (in_range(byte, 0x20, 0x3f) && next()) {
            }
            return;
        }
        if (byte == 'O') {
            while (next() && in_range(byte, 0x30, 0x3f)) {
            }
            return;
        }
    }
    for (int left = continuation_bytes(byte); left > 0 && next(); --left) {
    }
}

// Waits for one key press at the terminal, with no echo and no Enter needed.
void wait_for_key()
{
    sigset_t old_mask;
    collect_handled();
    sigprocmask(SIG_BLOCK, &handled, &old_mask);
    handle_signals();
    take_key_mode();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);

    read_key();

    sigprocmask(SIG_BLOCK, &handled, nullptr);
    give_back();
    restore_signals();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

int run_pause()
{
    std::fflush(stdout);
    write_all(message, sizeof message - 1);

    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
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
