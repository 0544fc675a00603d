// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Holds the terminal for the pause, through the signals that end or stop the program.

#include "terminal_hold.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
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

// Raised by the program's own code, these cannot wait to be acted on: they end it from their
// handler, and are never blocked, since one raised while blocked takes its default action at
// once.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The input mapping that the terminal applied to bytes as they came, and that would not come
// out the same applied again; ISTRIP and IUCLC would.
constexpr tcflag_t mapped_input = ICRNL | INLCR | IGNCR;

// What the terminal's input queue takes: bytes given back past it are lost, although giving
// them back reports success. Linux's is 4096 bytes, one kept free; the BSDs' and macOS's
// hold at least 1024.
#ifdef __linux__
constexpr int terminal_room = 4095;
#else
constexpr int terminal_room = 1023;
#endif

constexpr char paste_on[] = "\x1b[?2004h";
constexpr char paste_off[] = "\x1b[?2004l";
constexpr char attributes_please[] = "\x1b[c";

// The terminal's keys for signals, what each sends, and whether key mode leaves it to the
// pause wherever the terminal could send it. Ctrl+Z always is, so that the pause gives the
// terminal back and ends its line before anything else of its job stops: a shell that runs it
// in a script would stop at once, and the shell above it prompt over the pause. The others are
// left to the pause only where the terminal cannot signal the program, as in a session of its
// own.
constexpr struct {
    int index;
    int signal;
    bool always;
} signal_keys[] = {{VINTR, SIGINT, false}, {VQUIT, SIGQUIT, false}, {VSUSP, SIGTSTP, true}};

// Everything the pause and its signal handlers share, which is why it has static storage.
struct State {
    // The settings to give back, those the terminal had when the pause took it, and key mode
    // as the pause set it and read it back: while the terminal has those, the pause holds it.
    termios user_mode;
    termios key_mode;
    bool held;
    bool stopped; // by the pause, which must take the terminal again once continued
    bool may_give_back;

    // The message, whether it was shown, and whether it is the last thing on a terminal's
    // line, which an ending must end.
    bool output_is_terminal;
    const char *message;
    std::size_t message_length;
    bool shown;
    bool line_open;

    // Whether the terminal is asked to mark pastes while the pause holds it, and is now.
    bool marks_pastes;
    bool pastes_marked;

    // The bytes of the keys that key mode leaves to the pause, or _POSIX_VDISABLE.
    cc_t keys[sizeof signal_keys / sizeof signal_keys[0]];

    // What the handlers recorded; the signals that the pause handles, and those of them that
    // it blocks but while it waits; the mask that it waits with and gives back, the program's
    // own; the actions to give back.
    volatile std::sig_atomic_t caught[NSIG];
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

bool is_one_of(int signal, const int *signals, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (signals[i] == signal)
            return true;
    }
    return false;
}

bool ignored_at_start(int signal)
{
    return state.old_actions[signal].sa_handler == SIG_IGN;
}

void set_mode(const termios &mode)
{
    while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) < 0 && errno == EINTR) {
    }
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

// Whether the terminal still has the settings the pause gave it: then they are its own to
// give back, also from the background, where the shell's prompt would have them.
bool settings_ours()
{
    termios now;
    return state.held && tcgetattr(STDIN_FILENO, &now) == 0 && same_settings(now, state.key_mode);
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

bool probe_give_back()
{
#if defined(__linux__) && defined(TIOCSTI)
    // Linux checks the caller's right before it fetches the byte, so a null byte pointer
    // fails with EFAULT where giving back is allowed and with another error where it is
    // not, and gives nothing back either way.
    return ioctl(STDIN_FILENO, TIOCSTI, nullptr) != 0 && errno == EFAULT;
#elif defined(TIOCSTI)
    // Other systems fetch the byte first, so only trying tells, and a refusal loses the rest.
    return true;
#else
    return false;
#endif
}

timespec left_until(const timespec &deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    if (left.tv_sec < 0)
        left = {0, 0};
    return left;
}

// The one wait: for fd to be read or written, with mask set, which lets the handled signals
// through, so that a signal is seen however long the terminal keeps the pause waiting.
int wait_for(int fd, bool writing, const timespec *deadline, const sigset_t *mask)
{
    // One recorded already is acted on first.
    if (mask != nullptr && signal_waiting()) {
        errno = EINTR;
        return -1;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timespec left = {};
    if (deadline != nullptr)
        left = left_until(*deadline);
    return pselect(fd + 1, writing ? nullptr : &set, writing ? &set : nullptr, nullptr,
                   deadline != nullptr ? &left : nullptr, mask);
}

// Writes to standard output once it has room, waiting with the signals let through; false
// where a signal came first, or, at_once, where there was no room: then it neither waits nor
// lets a signal through, and is safe in a signal handler.
bool write_out(const char *text, std::size_t length, bool at_once)
{
    const timespec now = {};
    while (length > 0) {
        int ready = at_once ? wait_for(STDOUT_FILENO, true, &now, nullptr)
                            : wait_for(STDOUT_FILENO, true, nullptr, &state.wait_mask);
        if (ready < 0 && errno == EINTR && !at_once && !signal_waiting())
            continue;
        if (ready <= 0)
            return false;
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void mark_pastes(bool on, bool at_once)
{
    if (state.pastes_marked == on || !state.marks_pastes)
        return;
    state.pastes_marked = on;
    if (on)
        write_out(paste_on, sizeof paste_on - 1, at_once);
    else
        write_out(paste_off, sizeof paste_off - 1, at_once);
}

// Gives the user's settings back, and ends the marking of pastes, where the terminal still has
// the pause's: once anyone else changed them, they may be the shell's.
void give_back_settings(bool at_once)
{
    if (!settings_ours())
        return;
    state.held = false;
    mark_pastes(false, at_once);
    set_mode(state.user_mode);
}

void close_line(bool at_once)
{
    if (state.line_open) {
        state.line_open = false;
        write_out("\n", 1, at_once);
    }
}

// No line editing, echo, flow control or literal-next key, so that every key counts, and the
// keys for signals that the pause takes as bytes.
termios key_mode_for(const termios &user)
{
    termios key = user;
    key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    key.c_iflag &= static_cast<tcflag_t>(~IXON);
    // A read returns at once, with what is there or nothing, also from standard input where
    // the terminal cannot be opened afresh.
    key.c_cc[VMIN] = 0;
    key.c_cc[VTIME] = 0;
    // Only its controlling terminal signals a program.
    const bool signals_program = tcgetpgrp(STDIN_FILENO) >= 0;
    std::size_t n = 0;
    for (const auto &key_signal : signal_keys) {
        state.keys[n] = _POSIX_VDISABLE;
        if ((user.c_lflag & ISIG) != 0 && user.c_cc[key_signal.index] != _POSIX_VDISABLE &&
            (key_signal.always || !signals_program)) {
            state.keys[n] = user.c_cc[key_signal.index];
            key.c_cc[key_signal.index] = _POSIX_VDISABLE;
        }
        ++n;
    }
    return key;
}

bool in_key_mode(const termios &mode)
{
    for (std::size_t n = 0; n < sizeof signal_keys / sizeof signal_keys[0]; ++n) {
        if (state.keys[n] != _POSIX_VDISABLE && mode.c_cc[signal_keys[n].index] != _POSIX_VDISABLE)
            return false;
    }
    return (mode.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (mode.c_iflag & IXON) == 0 &&
           mode.c_cc[VMIN] == 0 && mode.c_cc[VTIME] == 0;
}

// Switches to key mode, in the foreground, and discards the keys typed before, so that the
// pause waits for a fresh one. False if the terminal takes no key mode.
bool take()
{
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return false;
    // Settings still as the pause left them were never given back, and what it saved holds.
    if (!same_settings(now, state.key_mode))
        state.user_mode = now;
    set_mode(key_mode_for(state.user_mode));
    tcflush(STDIN_FILENO, TCIFLUSH);
    // A change that applied only in part still reports success, so it is read back, and
    // what was read back is what tells later whether the pause still holds the terminal.
    termios taken;
    if (tcgetattr(STDIN_FILENO, &taken) != 0 || !in_key_mode(taken)) {
        set_mode(state.user_mode);
        return false;
    }
    state.key_mode = taken;
    state.held = true;
    mark_pastes(true, false);
    return true;
}

// The parent of a process, or -1 where the system does not tell.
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

void set_action(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = state.blocked;
    // Every wait that a handler interrupts is taken up again by the pause, and pselect would
    // not be restarted everywhere anyway, so no call is restarted.
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

// The pause acts on a signal once its wait returns; a handler only records it.
void record(int signal)
{
    state.caught[signal] = 1;
}

void on_fault(int signal)
{
    end_by(signal, false);
}

void restore_signals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&state.handled, signal) == 1)
            sigaction(signal, &state.old_actions[signal], nullptr);
    }
}

} // namespace

void begin(bool output_is_terminal, const char *message, std::size_t length)
{
    state.output_is_terminal = output_is_terminal;
    state.message = message;
    state.message_length = length;
    state.marks_pastes = may_mark_pastes();
    state.may_give_back = probe_give_back();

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
    sigprocmask(SIG_BLOCK, &state.blocked, &state.wait_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&state.handled, signal) != 1)
            continue;
        sigaction(signal, nullptr, &state.old_actions[signal]);
        // A signal ignored at start stays ignored, as the shell that started us meant.
        if (!ignored_at_start(signal) || signal == SIGCONT)
            set_action(signal, is_one_of(signal, fault_signals,
                                         sizeof fault_signals / sizeof *fault_signals)
                                   ? on_fault
                                   : record);
    }
}

void end()
{
    give_back_settings(false);
    restore_signals();
    sigprocmask(SIG_SETMASK, &state.wait_mask, nullptr);
}

Verdict judge(int error)
{
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return Verdict::hung_up;
    if (!in_foreground())
        return Verdict::background;
    // In the foreground, a read fails with EIO once the terminal's other side has closed,
    // and the terminal says so; one that failed in the background, before an fg, does not.
    pollfd hang_up = {STDIN_FILENO, POLLIN, 0};
    if (error == EIO && poll(&hang_up, 1, 0) == 1 && (hang_up.revents & POLLHUP) != 0)
        return Verdict::hung_up;
    if (error != 0 && error != EINTR && error != EAGAIN && error != EIO)
        return Verdict::lost;
    if (!state.stopped && settings_ours())
        return Verdict::kept;
    // Lost with no handler to see it, as to SIGSTOP: whoever had the terminal meanwhile may
    // have printed after the message.
    if (state.held)
        state.line_open = false;
    state.held = false;
    state.stopped = false;
    if (!take())
        return Verdict::lost;
    // The message is asked again where a screen shows it, once its line was ended.
    if (!state.shown || (state.output_is_terminal && !state.line_open)) {
        state.shown = true;
        show_message();
    }
    return Verdict::taken;
}

int wait_readable(int fd, const timespec *deadline)
{
    return wait_for(fd, false, deadline, &state.wait_mask);
}

int caught_signal()
{
    state.caught[SIGCONT] = 0;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!state.caught[signal])
            continue;
        state.caught[signal] = 0;
        // The terminal sends these to a job that uses it from the background, but an fg may
        // have come between its check and its signal.
        if ((signal == SIGTTIN || signal == SIGTTOU) && in_foreground())
            continue;
        return signal;
    }
    return 0;
}

void let_signals_in()
{
    const timespec now = {};
    pselect(0, nullptr, nullptr, nullptr, &now, &state.wait_mask);
}

bool signal_waiting()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (state.caught[signal] && signal != SIGCONT)
            return true;
    }
    return false;
}

int signal_of_key(unsigned char byte)
{
    for (std::size_t n = 0; n < sizeof signal_keys / sizeof signal_keys[0]; ++n) {
        if (state.keys[n] != _POSIX_VDISABLE && state.keys[n] == byte)
            return signal_keys[n].signal;
    }
    return 0;
}

void flush_as_keys_do()
{
    if ((state.user_mode.c_lflag & NOFLSH) == 0)
        tcflush(STDIN_FILENO, TCIFLUSH);
}

void ask_terminal()
{
    if (state.marks_pastes)
        write_out(attributes_please, sizeof attributes_please - 1, false);
}

bool stop(int signal, bool whole_group)
{
    const bool foreground = in_foreground();
    // A job in the background may also be stopped as by a read from there.
    if (!foreground && signal == SIGTTOU && ignored_at_start(SIGTTOU))
        signal = SIGTTIN;
    // In an orphaned process group, as under script, the system discards the stop, and the
    // pause goes on as it was.
    if (ignored_at_start(signal) || (foreground && !stop_will_happen()))
        return false;
    if (foreground) {
        give_back_settings(false);
        close_line(false);
    }
    state.stopped = true;
    state.caught[SIGCONT] = 0;
    struct sigaction old;
    struct sigaction stops = {};
    stops.sa_handler = SIG_DFL;
    sigaction(signal, &stops, &old);
    // Every other signal is let through with the stop, so that SIGCONT's handler tells that
    // it came, and one sent while stopped, as by a kill of a stopped job, is seen at once.
    termios now;
    if (!foreground && signal == SIGTTOU && tcgetattr(STDIN_FILENO, &now) == 0) {
        // From the background the terminal itself sends it, as to any job that sets it from
        // there: setting it as it is changes nothing, and stops the job only while it is still
        // in the background, so that an fg on the way is never missed.
        sigprocmask(SIG_SETMASK, &state.wait_mask, nullptr);
        tcsetattr(STDIN_FILENO, TCSANOW, &now);
    } else {
        kill(whole_group ? 0 : getpid(), signal);
        sigprocmask(SIG_SETMASK, &state.wait_mask, nullptr);
    }
    // Stopped there; continued, on from here.
    sigprocmask(SIG_BLOCK, &state.blocked, nullptr);
    sigaction(signal, &old, nullptr);
    state.caught[signal] = 0;
    // Nothing stops an orphaned process group from the background either, and no SIGCONT comes.
    return foreground || state.caught[SIGCONT] != 0 || in_foreground() || signal_waiting();
}

void end_by(int signal, bool whole_group)
{
    give_back_settings(true);
    close_line(true);
    restore_signals();
    struct sigaction ends = {};
    ends.sa_handler = SIG_DFL;
    sigaction(signal, &ends, nullptr);
    sigset_t set = just(signal);
    kill(whole_group ? 0 : getpid(), signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + signal);
}

bool show_message()
{
    // The message's line is open from its first byte.
    state.line_open = state.output_is_terminal;
    return write_out(state.message, state.message_length, false);
}

void end_line()
{
    mark_pastes(false, false);
    // Also where a file takes the output, which a stop leaves open.
    state.line_open = true;
    close_line(false);
}

bool may_give_back()
{
    return state.may_give_back;
}

bool give_back(const unsigned char *bytes, std::size_t count)
{
    if (!state.may_give_back)
        return false;
#ifdef TIOCSTI
    // A byte given back to a full queue is lost, and would also leave what a writer has sent
    // since unread until it sends more. The queue is counted before the user's line mode,
    // which counts only its whole lines, and again before each byte, for what came since.
    int queued = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &queued) != 0 || queued >= terminal_room)
        return true;
    if (count > static_cast<std::size_t>(terminal_room - queued))
        count = static_cast<std::size_t>(terminal_room - queued);
    // With the user's settings, so that the terminal echoes them and edits them in its line
    // mode, but for the mapping that it applied already when they came.
    const bool held = settings_ours();
    if (held) {
        termios mode = state.user_mode;
        mode.c_iflag &= static_cast<tcflag_t>(~mapped_input);
        set_mode(mode);
        state.held = false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (ioctl(STDIN_FILENO, FIONREAD, &queued) != 0 || queued >= terminal_room ||
            ioctl(STDIN_FILENO, TIOCSTI, bytes + i) != 0)
            break;
    }
    if (held)
        set_mode(state.user_mode);
#else
    (void)bytes;
    (void)count;
#endif
    return true;
}

} // namespace terminal_hold
