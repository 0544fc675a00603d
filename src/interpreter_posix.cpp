// The command interpreter's "pause" built-in, for systems whose shell lacks it.

#include "interpreter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "input_event.h"

namespace {

constexpr char message[] = "Premere un tasto per continuare . . . ";

// How long the rest of a key may take to follow its first bytes, and what tells a lone Esc
// from the start of an arrow or function key.
constexpr long rest_of_key_ms = 50;
// A paste's end is marked, so a slow link's pause inside it is waited out.
constexpr long rest_of_paste_ms = 1000;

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
// mode: once given back, or once in the background, the terminal may be the shell's again.
termios saved_mode;
termios key_mode;
bool have_saved_mode = false;
volatile std::sig_atomic_t held = 0;
volatile std::sig_atomic_t stopped = 0;
volatile std::sig_atomic_t continued = 0;

// Whether the message is the last thing on a terminal's line, which an ending must end.
volatile std::sig_atomic_t line_open = 0;
bool output_is_terminal = false;

// The signals the pause handles, and SIGCONT. They are blocked but while the pause waits, so
// that handlers never find a change half made; the wait lets through what the program did.
sigset_t handled;
sigset_t wait_mask;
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

void show_message()
{
    write_all(message, sizeof message - 1);
    line_open = output_is_terminal ? 1 : 0;
}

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
           mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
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

// Switches to key mode: no line editing, echo, flow control or literal-next key, so that
// every key counts, while Ctrl+C, Ctrl+\ and Ctrl+Z still send their signals. Called in the
// foreground only: in the background the terminal is someone else's.
void take()
{
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return;
    // Settings still as the pause left them were never given back, and what it saved holds.
    if (!have_saved_mode || !same_settings(now, key_mode)) {
        saved_mode = now;
        key_mode = now;
        key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
        key_mode.c_iflag &= static_cast<tcflag_t>(~IXON);
        key_mode.c_cc[VMIN] = 1;
        key_mode.c_cc[VTIME] = 0;
        have_saved_mode = true;
    }

    // Should the pause be in the background after all, SIGTTOU stops it, as it stops any
    // program that sets a terminal it does not own, and the change is made once continued.
    // Flushing discards keys typed before the pause, so that it waits for a fresh one.
    sigset_t ttou = just(SIGTTOU);
    sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    set_mode(key_mode, TCSAFLUSH);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);

    // A change that applied only in part still reports success, so read it back.
    termios taken;
    if (tcgetattr(STDIN_FILENO, &taken) == 0 && in_key_mode(taken)) {
        held = 1;
        return;
    }
    set_mode(saved_mode, TCSANOW);
}

// Safe in a signal handler. From the background it leaves the terminal alone: the settings
// there are the user's now.
void give_back()
{
    if (held) {
        held = 0;
        if (in_foreground())
            set_mode(saved_mode, TCSANOW);
    }
}

// Whether the terminal is still the pause's as it left it, after a stop that no handler saw.
bool still_held()
{
    termios now;
    return held && in_foreground() && tcgetattr(STDIN_FILENO, &now) == 0 &&
           same_settings(now, key_mode);
}

bool ignored_at_start(int signal)
{
    return old_actions[signal].sa_handler == SIG_IGN;
}

// A job in the background that wants the terminal is stopped, as the terminal stops any
// program that would set it from there. False if it cannot be: an orphaned process group is
// never stopped, and a signal ignored at start stays ignored.
bool stop_until_foreground()
{
    int signal = !ignored_at_start(SIGTTOU) ? SIGTTOU : !ignored_at_start(SIGTTIN) ? SIGTTIN : 0;
    if (signal == 0)
        return false;
    // Signals already pending, such as the SIGTERM of a kill while stopped, come first.
    continued = 0;
    sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
    kill(0, signal);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    return continued != 0;
}

enum class Hold { kept, taken, never };

// Makes sure that the pause holds the terminal before it waits for a key: it keeps it, takes
// it afresh, or can never have it.
Hold hold_terminal()
{
    for (;;) {
        if (!still_held())
            held = 0;
        if (held)
            return Hold::kept;
        if (in_foreground()) {
            take();
            return Hold::taken;
        }
        if (!stop_until_foreground())
            return Hold::never;
    }
}

void set_action(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = handled;
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Gives the terminal back and ends the message's line, so that what the shell prints next
// starts a line of its own, then lets the signal take its default action, which ends the
// program as it would have ended without the pause.
void on_ending_signal(int signal)
{
    give_back();
    if (line_open)
        write_all("\n", 1);
    set_action(signal, SIG_DFL);
    raise(signal);
    sigset_t set = just(signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void on_continue(int)
{
    continued = 1;
}

// Stops with the terminal given back; once continued, the pause takes it again. In an
// orphaned process group the stop is discarded and no SIGCONT comes.
void on_stop_signal(int signal)
{
    int saved_errno = errno;
    give_back();
    stopped = 1;
    set_action(signal, SIG_DFL);
    raise(signal);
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
        else if (!ignored_at_start(signal))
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

timespec after_ms(long ms)
{
    return {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
}

// Waits until standard input can be read, at most the timeout (forever when null), with the
// signal mask, if any, set while it waits.
int wait_readable(const timespec *timeout, const sigset_t *mask)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    return pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, timeout, mask);
}

// The terminal's input, read as it comes: a read takes what is there, and the bytes past the
// event stay here until they are left for the next reader.
class Input {
  public:
    enum class Got { byte, none, interrupted };

    Got next(unsigned char &byte, input_event::Wait wait)
    {
        if (put_back_size_ > 0) {
            byte = put_back_[put_back_begin_++];
            if (put_back_begin_ == put_back_size_)
                put_back_begin_ = put_back_size_ = 0;
            return Got::byte;
        }
        if (begin_ < end_) {
            byte = buffer_[begin_++];
            return Got::byte;
        }
        long ms = wait == input_event::Wait::briefly ? rest_of_key_ms
                  : wait == input_event::Wait::paste ? rest_of_paste_ms
                                                     : 0;
        timespec timeout = after_ms(ms);
        int ready =
            wait_readable(wait == input_event::Wait::forever ? nullptr : &timeout, &wait_mask);
        if (ready < 0)
            return errno == EINTR ? Got::interrupted : Got::none;
        if (ready == 0)
            return Got::none;
        ssize_t got = read(STDIN_FILENO, buffer_, sizeof buffer_);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return Got::interrupted;
        if (got <= 0)
            return Got::none;
        begin_ = 1;
        end_ = static_cast<std::size_t>(got);
        byte = buffer_[0];
        return Got::byte;
    }

    // Bytes that an event looked ahead at, which the next event reads first.
    void put_back(const unsigned char *bytes, std::size_t count)
    {
        unsigned char joined[sizeof put_back_] = {};
        std::size_t size = count < sizeof joined ? count : sizeof joined;
        std::memcpy(joined, bytes, size);
        std::size_t rest = put_back_size_ - put_back_begin_;
        rest = rest < sizeof joined - size ? rest : sizeof joined - size;
        std::memcpy(joined + size, put_back_ + put_back_begin_, rest);
        std::memcpy(put_back_, joined, sizeof joined);
        put_back_begin_ = 0;
        put_back_size_ = size + rest;
    }

    const unsigned char *put_back_rest() const
    {
        return put_back_ + put_back_begin_;
    }

    std::size_t put_back_rest_size() const
    {
        return put_back_size_ - put_back_begin_;
    }

    const unsigned char *rest() const
    {
        return buffer_ + begin_;
    }

    std::size_t rest_size() const
    {
        return end_ - begin_;
    }

  private:
    // As much as a terminal queues, so that one read takes all that is there.
    unsigned char buffer_[4096] = {};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    unsigned char put_back_[16] = {};
    std::size_t put_back_begin_ = 0;
    std::size_t put_back_size_ = 0;
};

// Puts bytes read past the event back into the terminal's input, in their order, for the
// shell or whoever reads next, as a console leaves later keys for the next reader. Bytes that
// arrive meanwhile go before them. Where the system lets no program put bytes back, they are
// lost.
void leave_for_next_reader(const unsigned char *bytes, std::size_t count)
{
#ifdef TIOCSTI
    for (std::size_t i = 0; i < count; ++i) {
        if (ioctl(STDIN_FILENO, TIOCSTI, bytes + i) != 0)
            return;
    }
#else
    static_cast<void>(bytes);
    static_cast<void>(count);
#endif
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

// Waits for one input event at the terminal, with no echo and no Enter needed.
void wait_for_key()
{
    collect_handled();
    sigprocmask(SIG_BLOCK, &handled, &wait_mask);
    handle_signals();
    have_saved_mode = false;

    Input input;
    input_event::Scanner scanner(utf8_terminal());
    bool first = true;
    for (;;) {
        if (scanner.wait() == input_event::Wait::done) {
            if (scanner.ends_pause())
                break;
            // A report or a reply that no key sent: the pause drops it and waits on.
            input.put_back(scanner.unused(), scanner.unused_size());
            scanner = input_event::Scanner(utf8_terminal());
        }
        bool was_stopped = stopped != 0;
        bool was_continued = continued != 0;
        stopped = continued = 0;
        // Whoever had the terminal meanwhile has likely printed after the message.
        if (was_continued)
            line_open = 0;
        if (scanner.wait() == input_event::Wait::forever) {
            // Before each wait for a key, the pause must hold the terminal; when it takes it
            // again once continued, as after fg, it asks again.
            if (first || was_stopped || was_continued) {
                Hold hold = hold_terminal();
                if (hold == Hold::never)
                    break;
                if (hold == Hold::taken && (was_continued || continued))
                    show_message();
                // Whatever stopped and continued it on the way is dealt with.
                stopped = continued = 0;
                first = false;
            }
        } else if ((was_stopped || was_continued || !held) && !still_held()) {
            // A stop during the wait for a key's rest, which cost the pause the terminal:
            // the key is complete.
            held = 0;
            scanner.take(nullptr);
            continue;
        }

        unsigned char byte;
        switch (input.next(byte, scanner.wait())) {
        case Input::Got::byte:
            scanner.take(&byte);
            break;
        case Input::Got::none:
            scanner.take(nullptr);
            break;
        case Input::Got::interrupted:
            break;
        }
    }

    if (held && in_foreground()) {
        leave_for_next_reader(scanner.unused(), scanner.unused_size());
        leave_for_next_reader(input.put_back_rest(), input.put_back_rest_size());
        leave_for_next_reader(input.rest(), input.rest_size());
    }
    give_back();
    restore_signals();
    sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
}

// Redirected input: one byte is the key, and the end of input ends the wait.
void read_one_byte()
{
    for (;;) {
        int ready = wait_readable(nullptr, nullptr);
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
    bool at_terminal = tcgetattr(STDIN_FILENO, &mode) == 0;
    // Only a pause at a terminal has a line that a signal may need to end.
    if (at_terminal)
        output_is_terminal = isatty(STDOUT_FILENO) != 0;
    show_message();

    if (at_terminal)
        wait_for_key();
    else
        read_one_byte();

    line_open = 0;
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
