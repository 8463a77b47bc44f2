#include "term/signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/pending_file.h"
#include "term/sequences.h"

namespace varnel::term {

namespace {

// Every catchable signal whose default action ends the process; the
// real-time ones are added when the handlers are installed.
constexpr std::array ENDING_SIGNALS{SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                    SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                    SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS};

// Raised by the hardware when an instruction faults: it faults again when the
// handler returns, unless the signal was sent by someone (si_code <= 0).
bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGILL;
}

// Set before the handlers are installed and only read by them, by signal
// number.
int g_tty_fd = -1;
termios g_restore_mode{};
// Standard output's terminal, opened anew without blocking; -1 if it could
// not be.
int g_write_fd = -1;
std::array<struct sigaction, NSIG> g_previous{};
std::array<bool, NSIG> g_installed{};

// What of the terminal is ours (see note_raw_mode and the others).
volatile sig_atomic_t g_raw_mode = 0;
volatile sig_atomic_t g_full_screen = 0;
volatile sig_atomic_t g_scroll_region = 0;

// One write that cannot block: a terminal that reads nothing must not keep a
// dying or stopping program waiting. What does not fit is dropped. Without a
// descriptor of our own, standard output is written only if it can take
// something now: its O_NONBLOCK belongs to an open file the shell shares.
void write_without_waiting(std::string_view bytes) {
    int fd = g_write_fd;
    if (fd < 0) {
        pollfd writable{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
        if (::poll(&writable, 1, 0) != 1 || (writable.revents & POLLOUT) == 0) return;
        fd = STDOUT_FILENO;
    }
    (void)!::write(fd, bytes.data(), bytes.size());
}

// Sequences joined at compile time, so that a handler writes them in one go
// without allocating.
template <const std::string_view&... Parts>
constexpr auto JOINED = [] {
    std::array<char, (Parts.size() + ...)> bytes{};
    auto out = bytes.begin();
    ((out = std::ranges::copy(Parts, out).out), ...);
    return bytes;
}();

template <std::size_t N>
void write_without_waiting(const std::array<char, N>& bytes) {
    write_without_waiting(std::string_view(bytes.data(), bytes.size()));
}

// Whether the terminal is ours to write to: our process group is its
// foreground group. In the background (`varnel &`, or continued by `bg`) it
// belongs to the shell or another job.
bool terminal_is_ours() { return g_tty_fd >= 0 && ::tcgetpgrp(g_tty_fd) == ::getpgrp(); }

// What of the terminal a handler found taken.
struct Taken {
    bool raw_mode;
    bool full_screen;
};

// Gives back what is ours, made of what a signal handler may call; returns
// what was taken, so that a continue can take it again.
Taken give_terminal_back() {
    const Taken taken{g_raw_mode != 0, g_full_screen != 0};
    if (!terminal_is_ours()) return taken;
    if (taken.raw_mode) ::tcsetattr(g_tty_fd, TCSANOW, &g_restore_mode);
    if (taken.full_screen) {
        if (g_scroll_region != 0) {
            write_without_waiting(JOINED<WHOLE_SCREEN_SCROLLS_IN_PLACE, LEAVE_FULL_SCREEN, SHOW_CURSOR>);
        } else {
            write_without_waiting(JOINED<LEAVE_FULL_SCREEN, SHOW_CURSOR>);
        }
    }
    return taken;
}

void take_terminal_again(const Taken& taken, const termios* mode) {
    if (taken.raw_mode && mode != nullptr) ::tcsetattr(g_tty_fd, TCSANOW, mode);
    if (taken.full_screen) write_without_waiting(JOINED<ENTER_FULL_SCREEN, HIDE_CURSOR>);
    g_raw_mode = taken.raw_mode ? 1 : 0;
    g_full_screen = taken.full_screen ? 1 : 0;
}

void restore_and_reraise(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    // The key must not outlive us in a temporary file.
    remove_pending_file();
    give_terminal_back();
    // Hand the signal to whoever had it before us (the default action,
    // unless a sanitizer or the like installed a handler).
    ::sigaction(signal_number, &g_previous[static_cast<std::size_t>(signal_number)], nullptr);
    errno = saved_errno;
    // Every other signal must be raised again, whoever sent it: a hangup from
    // the kernel comes with SI_KERNEL.
    const bool refaults = is_fault(signal_number) && info != nullptr && info->si_code > 0;
    if (!refaults) ::raise(signal_number);
}

// Whether a signal that ends the process waits, held back by the stop
// handler: once the handler returns, it is delivered.
bool ending_signal_pending() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (std::size_t signal_number = 1; signal_number < g_installed.size(); ++signal_number) {
        if (g_installed[signal_number] && signal_number != SIGTSTP &&
            ::sigismember(&pending, static_cast<int>(signal_number)) == 1) {
            return true;
        }
    }
    return false;
}

// Whether a shell controls our job: our parent is in our session but in
// another process group. Otherwise the group is orphaned, and the kernel
// drops the SIGTSTP that would stop it. (getsid and getpgid are plain system
// calls, safe in a handler.)
bool job_of_a_shell() {
    const pid_t parent = ::getppid();
    return ::getsid(parent) == ::getsid(0) && ::getpgid(parent) != ::getpgrp();
}

// Stops the process the way a job stops, so that the shell reports it as
// stopped by SIGTSTP; where that would be dropped, by SIGSTOP, which always
// stops. Returns once the process has been continued.
void stop_here() {
    if (!job_of_a_shell()) {
        ::raise(SIGSTOP);
        return;
    }
    struct sigaction stop_by_default{};
    stop_by_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_by_default.sa_mask);
    struct sigaction ours{};
    ::sigaction(SIGTSTP, &stop_by_default, &ours);
    ::raise(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr); // the pending SIGTSTP stops us here
    ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

bool in_foreground() {
    const pid_t foreground = ::tcgetpgrp(g_tty_fd);
    return foreground < 0 || foreground == ::getpgrp();
}

// SIGTSTP: the terminal goes back to how it was, the process stops, and once
// continued in the foreground takes the terminal again, in the mode it had.
// Continued in the background, it stops again, as a job that needs its
// terminal does. An ending signal that came while it was stopped (`kill %1`
// sends SIGTERM, then SIGCONT) ends it wherever it is continued, and so does
// the loss of its shell (the kernel sends an orphaned group SIGHUP, then
// SIGCONT): the handler returns with the terminal given back, and the held
// signal is delivered. The next frame is drawn whole (see the event reader).
void stop_with_terminal_given_back(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    termios ours{};
    const bool known = g_tty_fd >= 0 && ::tcgetattr(g_tty_fd, &ours) == 0;
    const Taken taken = give_terminal_back();
    g_raw_mode = 0;
    g_full_screen = 0;
    for (;;) {
        stop_here();
        if (ending_signal_pending()) break;
        if (in_foreground()) {
            take_terminal_again(taken, known ? &ours : nullptr);
            break;
        }
    }
    errno = saved_errno;
}

void install(int signal_number, void (*handler)(int, siginfo_t*, void*), int flags) {
    const auto at = static_cast<std::size_t>(signal_number);
    struct sigaction current{};
    if (::sigaction(signal_number, nullptr, &current) != 0) return;
    // A signal the user chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO)) return;
    struct sigaction action{};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | flags;
    sigfillset(&action.sa_mask);
    if (::sigaction(signal_number, &action, &g_previous[at]) == 0) g_installed[at] = true;
}

// The descriptor the SIGWINCH and SIGCONT handlers write to.
std::atomic<int> g_wake_fd{-1};
struct sigaction g_previous_winch{};
struct sigaction g_previous_cont{};

void wake(char why) {
    const int saved_errno = errno;
    const int fd = g_wake_fd.load(std::memory_order_relaxed);
    // A full pipe has been told something already; a continue the wait
    // misses then only costs the redraw, as the pipe is drained whole.
    if (fd >= 0) (void)!::write(fd, &why, 1);
    errno = saved_errno;
}

void on_winch(int) { wake(RESIZED); }
void on_continue(int) { wake(CONTINUED); }

} // namespace

Result<void> wake_on_resize_and_continue(int wake_fd) {
    if (g_wake_fd.load() >= 0) return fail("Only one terminal event reader can be open at a time");
    g_wake_fd = wake_fd;
    struct sigaction resized{};
    resized.sa_handler = on_winch;
    sigemptyset(&resized.sa_mask);
    resized.sa_flags = 0; // no SA_RESTART: a resize ends the wait in poll(2)
    struct sigaction continued = resized;
    continued.sa_handler = on_continue;
    continued.sa_flags = SA_RESTART; // the pipe wakes the wait; nothing else is cut short
    if (::sigaction(SIGWINCH, &resized, &g_previous_winch) != 0 ||
        ::sigaction(SIGCONT, &continued, &g_previous_cont) != 0) {
        const int error = errno;
        ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
        g_wake_fd = -1;
        return fail(errno_error(error).context("Failed to watch for terminal resizes"));
    }
    return {};
}

void stop_waking_on_resize_and_continue() {
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
    ::sigaction(SIGCONT, &g_previous_cont, nullptr);
    g_wake_fd = -1;
}

void install_restore_on_signal(int tty_fd, const termios& original) {
    remove_restore_on_signal();
    g_tty_fd = tty_fd;
    g_restore_mode = original;
    // A descriptor of our own, so that O_NONBLOCK changes nothing the shell
    // shares. A terminal we may not open (another user's) leaves standard
    // output, written only when it can take something at once.
    if (const char* name = ::ttyname(STDOUT_FILENO); name != nullptr) {
        g_write_fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    for (const int signal_number : ENDING_SIGNALS) install(signal_number, restore_and_reraise, SA_RESETHAND);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        install(signal_number, restore_and_reraise, SA_RESETHAND);
    }
    install(SIGTSTP, stop_with_terminal_given_back, SA_RESTART);
}

void remove_restore_on_signal() {
    for (std::size_t signal_number = 1; signal_number < g_installed.size(); ++signal_number) {
        if (g_installed[signal_number]) ::sigaction(static_cast<int>(signal_number), &g_previous[signal_number], nullptr);
        g_installed[signal_number] = false;
    }
    if (g_write_fd >= 0) ::close(std::exchange(g_write_fd, -1));
    g_tty_fd = -1;
    g_raw_mode = 0;
    g_full_screen = 0;
    g_scroll_region = 0;
}

void note_raw_mode(bool taken) { g_raw_mode = taken ? 1 : 0; }
void note_full_screen(bool taken) { g_full_screen = taken ? 1 : 0; }
void note_scroll_region(bool taken) { g_scroll_region = taken ? 1 : 0; }

} // namespace varnel::term
