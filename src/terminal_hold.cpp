// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Holds the terminal for the pause, through the signals that end or stop the program.

#include "terminal_hold.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace terminal_hold {

namespace {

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

// A fault raised while its signal is blocked takes its default action at once, with no
// handler to give the terminal back, so these are never blocked.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The input mapping that the terminal applies to bytes as they come.
constexpr tcflag_t mapped_input = ICRNL | INLCR | IGNCR | ISTRIP | IXON
#ifdef IUCLC
                                  | IUCLC
#endif
    ;

constexpr char paste_on[] = "\x1b[?2004h";
constexpr char paste_off[] = "\x1b[?2004l";

// Everything that the pause and its signal handlers share, which is why it has static
// storage. The settings to give back are those the terminal had when the pause took it, and
// they are given back only while the terminal is still as the pause set it: once anyone else
// changed it, the terminal may be the shell's again.
struct State {
    termios saved_mode;
    termios key_mode; // as read back once set
    termios set_mode; // what the pause set last, read back
    bool have_saved_mode;
    volatile std::sig_atomic_t held;    // the terminal is as the pause set it
    volatile std::sig_atomic_t stopped; // a stop since the pause last looked
    volatile std::sig_atomic_t continued;
    bool poll_reads;
    int suspend; // the suspend key that key mode leaves to the pause, or -1

    // The message, whether it was shown, and whether it is the last thing on a terminal's
    // line, which an ending must end.
    bool output_is_terminal;
    const char *message;
    std::size_t message_length;
    bool shown;
    volatile std::sig_atomic_t line_open;

    // Whether the terminal is asked to mark pastes while the pause holds it, and is now.
    bool marks_pastes;
    volatile std::sig_atomic_t pastes_marked;

    // The signals the pause handles, and SIGCONT; those blocked but while the pause waits, so
    // that handlers never find a change half made; the wait lets through what the program did.
    sigset_t handled;
    sigset_t blocked;
    sigset_t wait_mask;
    struct sigaction old_actions[NSIG];
};
State state;

sigset_t just(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

void set_mode(const termios &mode, int when)
{
    while (tcsetattr(STDIN_FILENO, when, &mode) < 0 && errno == EINTR) {
    }
}

bool in_key_mode(const termios &mode)
{
    return (mode.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (mode.c_iflag & IXON) == 0 &&
           mode.c_cc[VMIN] == (state.poll_reads ? 0 : 1) && mode.c_cc[VTIME] == 0;
}

bool same_settings(const termios &a, const termios &b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag || cfgetispeed(&a) != cfgetispeed(&b) ||
        cfgetospeed(&a) != cfgetospeed(&b))
        return false;
    for (int i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i])
            return false;
    }
    return true;
}

bool in_foreground()
{
    pid_t group = tcgetpgrp(STDIN_FILENO);
    // A terminal that is not the controlling one has no foreground to be in.
    return group == getpgrp() || (group < 0 && errno == ENOTTY);
}

// As line editors do, only where the terminal shows what the program writes and is one that
// knows the request.
bool may_mark_pastes()
{
    const char *term = std::getenv("TERM");
    struct stat input = {};
    struct stat output = {};
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 &&
           fstat(STDIN_FILENO, &input) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           S_ISCHR(output.st_mode) && input.st_rdev == output.st_rdev && isatty(STDOUT_FILENO) != 0;
}

// Switches to key mode: no line editing, echo, flow control or literal-next key, and the
// suspend key left to the pause, so that every key counts, while Ctrl+C and Ctrl+\\ still send
// their signals. Called in the foreground only: in the background the terminal is someone
// else's. False if the terminal takes no key mode.
bool take()
{
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return false;
    // Settings still as the pause left them were never given back, and what it saved holds.
    if (!state.have_saved_mode || !same_settings(now, state.key_mode)) {
        state.saved_mode = now;
        state.have_saved_mode = true;
    }
    termios wanted = state.saved_mode;
    wanted.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    wanted.c_iflag &= static_cast<tcflag_t>(~IXON);
    wanted.c_cc[VMIN] = state.poll_reads ? 0 : 1;
    wanted.c_cc[VTIME] = 0;
    state.suspend = -1;
    if ((wanted.c_lflag & ISIG) != 0 && wanted.c_cc[VSUSP] != _POSIX_VDISABLE) {
        state.suspend = wanted.c_cc[VSUSP];
        wanted.c_cc[VSUSP] = _POSIX_VDISABLE;
    }

    // Should the pause be in the background after all, SIGTTOU stops it, as it stops any
    // program that sets a terminal it does not own, and the change is made once continued.
    // Flushing discards keys typed before the pause, so that it waits for a fresh one.
    sigset_t ttou = just(SIGTTOU);
    sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    set_mode(wanted, TCSAFLUSH);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);

    // A change that applied only in part still reports success, so read it back, and what
    // was read back is what tells later whether the pause still holds the terminal.
    termios taken;
    if (tcgetattr(STDIN_FILENO, &taken) == 0 && in_key_mode(taken)) {
        state.key_mode = state.set_mode = taken;
        state.held = 1;
        if (state.marks_pastes) {
            write_all(paste_on, sizeof paste_on - 1);
            state.pastes_marked = 1;
        }
        return true;
    }
    set_mode(state.saved_mode, TCSANOW);
    return false;
}

// Sets the terminal while the pause holds it, and remembers what it set.
void set_held_mode(const termios &mode)
{
    set_mode(mode, TCSANOW);
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0)
        state.set_mode = now;
}

// Safe in a signal handler.
void stop_marking_pastes()
{
    if (state.pastes_marked) {
        state.pastes_marked = 0;
        write_all(paste_off, sizeof paste_off - 1);
    }
}

// Safe in a signal handler. It gives the terminal back also from the background, where a
// stop of another process of the job may have put the pause, as long as nobody changed the
// settings since: then they are the pause's still, and the shell's prompt would have them.
void give_back()
{
    if (!state.held)
        return;
    state.held = 0;
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) == 0 && same_settings(now, state.set_mode)) {
        stop_marking_pastes();
        set_mode(state.saved_mode, TCSANOW);
    }
}

bool ignored_at_start(int signal)
{
    return state.old_actions[signal].sa_handler == SIG_IGN;
}

// A job in the background that wants the terminal is stopped, as the terminal stops any
// program that would set it from there. False if it cannot be: an orphaned process group is
// never stopped, and a signal ignored at start stays ignored.
bool stop_until_foreground()
{
    bool by_ttou = !ignored_at_start(SIGTTOU);
    if (!by_ttou && ignored_at_start(SIGTTIN))
        return false;
    // Signals already pending, such as the SIGTERM of a kill while stopped, come first.
    state.continued = 0;
    sigprocmask(SIG_SETMASK, &state.wait_mask, nullptr);
    termios now;
    if (by_ttou && tcgetattr(STDIN_FILENO, &now) == 0) {
        // Setting the terminal as it is changes nothing, but the terminal stops the job only
        // while it is still in the background, so an fg on the way cannot be missed, as a stop
        // sent by the job itself would miss it and stop it for good.
        tcsetattr(STDIN_FILENO, TCSANOW, &now);
    } else {
        kill(0, by_ttou ? SIGTTOU : SIGTTIN);
    }
    sigprocmask(SIG_BLOCK, &state.blocked, nullptr);
    return state.continued != 0 || in_foreground();
}

// Every loop that a handler may interrupt retries by itself, and pselect would not be
// restarted everywhere anyway, so no call is restarted.
void set_action(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = state.blocked;
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

// Gives the terminal back and ends the message's line, so that what the shell prints next
// starts a line of its own, then lets the signal take its default action, which ends the
// program as it would have ended without the pause.
void on_ending_signal(int signal)
{
    give_back();
    end_line();
    set_action(signal, SIG_DFL);
    raise(signal);
    sigset_t set = just(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void on_continue(int)
{
    state.continued = 1;
}

// The parent of a process, or -1 where the system does not tell. Safe in a signal handler.
pid_t parent_of(pid_t pid)
{
#ifdef __linux__
    char path[32] = "/proc/";
    std::size_t at = std::strlen(path);
    char digits[16];
    std::size_t count = 0;
    for (auto n = static_cast<unsigned long>(pid); count == 0 || n > 0; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    while (count > 0)
        path[at++] = digits[--count];
    std::memcpy(path + at, "/stat", sizeof "/stat");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char stat[512];
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0)
        return -1;
    stat[got] = '\0';
    // "pid (name) state ppid ...", where the name may hold anything, even parentheses.
    const char *field = std::strrchr(stat, ')');
    if (field == nullptr || field[1] != ' ' || field[2] == '\0' || field[3] != ' ')
        return -1;
    pid_t parent = 0;
    for (field += 4; *field >= '0' && *field <= '9'; ++field)
        parent = parent * 10 + (*field - '0');
    return parent;
#else
    (void)pid;
    return -1;
#endif
}

// Whether a stop signal will stop the program: the system discards it in an orphaned process
// group, which a process of the group whose parent is in another group of the same session
// keeps from being one. Such a parent is looked for up through the group, as a script that
// runs the program shares its group.
bool stop_will_happen()
{
    pid_t parent = getppid();
    for (int depth = 0; depth < 64 && parent > 1; ++depth) {
        if (getpgid(parent) != getpgrp())
            return getsid(parent) == getsid(0);
        parent = parent_of(parent);
    }
    return false;
}

// Stops with the terminal given back and the line ended, as an ending would; once continued,
// the pause takes the terminal again and asks again. In an orphaned process group the stop
// is discarded and no SIGCONT comes, and the line stays as it was.
void on_stop_signal(int signal)
{
    int saved_errno = errno;
    // The terminal sends these to a job that uses it from the background, but an fg may
    // come between its check and its signal, and a job in the foreground by then is not
    // stopped, or nothing would ever continue it.
    if ((signal == SIGTTOU || signal == SIGTTIN) && in_foreground()) {
        errno = saved_errno;
        return;
    }
    give_back();
    if (stop_will_happen())
        end_line();
    state.stopped = 1;
    set_action(signal, SIG_DFL);
    raise(signal);
    // A continue sent since the stop, as by an fg while this ran, would have discarded the
    // stop had it still been pending, so it is discarded here too, or nothing would ever
    // continue the program. Ignoring a signal discards it; a continue sent from here on
    // discards it by itself.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1)
        set_action(signal, SIG_IGN);
    // SIGCONT is let through with the stop, so that its handler runs once continued.
    sigset_t set = just(signal);
    sigaddset(&set, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    set_action(signal, on_stop_signal);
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
    sigemptyset(&state.handled);
    for (int signal : ending_signals)
        sigaddset(&state.handled, signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&state.handled, signal);
#endif
    for (int signal : stop_signals)
        sigaddset(&state.handled, signal);
    sigaddset(&state.handled, SIGCONT);
    state.blocked = state.handled;
    for (int signal : fault_signals)
        sigdelset(&state.blocked, signal);
}

void restore_signals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&state.handled, signal) == 1)
            sigaction(signal, &state.old_actions[signal], nullptr);
    }
}

} // namespace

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

void end_line()
{
    if (state.line_open) {
        state.line_open = 0;
        write_all("\n", 1);
    }
}

void close_line()
{
    if (still_held())
        stop_marking_pastes();
    state.line_open = 0;
    write_all("\n", 1);
}

namespace {

// Sets mode without the input mapping, which the terminal applied to the bytes already when
// they came, if the pause still holds the terminal.
bool hold_unmapped(termios mode)
{
    if (!still_held())
        return false;
    mode.c_iflag &= static_cast<tcflag_t>(~mapped_input);
    set_held_mode(mode);
    return true;
}

} // namespace

bool unmap_input()
{
    return hold_unmapped(state.key_mode);
}

void map_input()
{
    set_held_mode(state.key_mode);
}

bool give_back_for_typing()
{
    // The bytes come back with the user's echo and line editing.
    return hold_unmapped(state.saved_mode);
}

void show_message(const char *text, std::size_t length)
{
    write_all(text, length);
    state.line_open = state.output_is_terminal ? 1 : 0;
}

void begin(bool output_is_terminal, bool poll_reads, const char *message, std::size_t length)
{
    state.output_is_terminal = output_is_terminal;
    state.poll_reads = poll_reads;
    state.message = message;
    state.message_length = length;
    state.shown = false;
    state.marks_pastes = may_mark_pastes();
    collect_handled();
    sigprocmask(SIG_BLOCK, &state.blocked, &state.wait_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&state.handled, signal) != 1)
            continue;
        sigaction(signal, nullptr, &state.old_actions[signal]);
        if (signal == SIGCONT)
            set_action(signal, on_continue);
        // A signal ignored at start stays ignored, as the shell that started us meant.
        else if (!ignored_at_start(signal))
            set_action(signal, is_stop_signal(signal) ? on_stop_signal : on_ending_signal);
    }
    state.have_saved_mode = false;
}

void end()
{
    give_back();
    restore_signals();
    sigprocmask(SIG_SETMASK, &state.wait_mask, nullptr);
}

const sigset_t *wait_mask()
{
    return &state.wait_mask;
}

bool still_held()
{
    termios now;
    return state.held && in_foreground() && tcgetattr(STDIN_FILENO, &now) == 0 &&
           same_settings(now, state.set_mode);
}

int suspend_key()
{
    return state.suspend;
}

Hold own()
{
    for (;;) {
        termios now;
        if (tcgetattr(STDIN_FILENO, &now) != 0)
            return Hold::gone;
        const bool stopped = state.stopped != 0;
        state.stopped = 0;
        if (state.held && !stopped && in_foreground() && same_settings(now, state.set_mode))
            return Hold::kept;
        // Lost with no handler to see it, as to SIGSTOP: whoever had the terminal meanwhile
        // may have printed after the message.
        if (state.held)
            state.line_open = 0;
        state.held = 0;
        if (in_foreground()) {
            if (!take())
                return Hold::never;
            // Whatever stopped and continued it on the way is dealt with. The message is
            // asked again where a screen shows it, once its line was ended.
            state.stopped = 0;
            if (!state.shown || (state.output_is_terminal && !state.line_open)) {
                show_message(state.message, state.message_length);
                state.shown = true;
            }
            return Hold::taken;
        }
        if (!stop_until_foreground()) {
            if (!state.shown) {
                show_message(state.message, state.message_length);
                state.shown = true;
            }
            return Hold::never;
        }
    }
}

void stop_for_key()
{
    // As the terminal does on its suspend key: it discards what it holds, unless told not to,
    // and stops the job, but only once the pause gave the terminal back and ended its line,
    // so that nothing else of the job, such as the shell of a script, stops before that.
    if ((state.saved_mode.c_lflag & NOFLSH) == 0)
        tcflush(STDIN_FILENO, TCIFLUSH);
    if (ignored_at_start(SIGTSTP) || !stop_will_happen())
        return;
    give_back();
    end_line();
    kill(0, SIGTSTP);
    // Its handler stops the program here, and returns once it is continued.
    sigset_t tstp = just(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
}

} // namespace terminal_hold
