#include "term/signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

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
int g_restore_fd = -1;
termios g_restore_mode{};
std::array<struct sigaction, NSIG> g_previous{};
std::array<bool, NSIG> g_installed{};

// One write that cannot block: a terminal that reads nothing must not keep a
// dying or stopping program waiting. O_NONBLOCK belongs to the open file,
// which the shell shares, so it is taken off again at once. What does not fit
// is dropped.
void write_without_waiting(std::string_view bytes) {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0) return;
    if (!(flags & O_NONBLOCK) && ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return;
    (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (!(flags & O_NONBLOCK)) ::fcntl(STDOUT_FILENO, F_SETFL, flags);
}

// Two sequences as one, joined at compile time, so that a handler writes
// them in one go without allocating.
template <const std::string_view& First, const std::string_view& Second>
constexpr auto JOINED = [] {
    std::array<char, First.size() + Second.size()> bytes{};
    std::ranges::copy(Second, std::ranges::copy(First, bytes.begin()).out);
    return bytes;
}();

void set_terminal(const termios& mode, std::string_view sequences) {
    ::tcsetattr(g_restore_fd, TCSANOW, &mode);
    write_without_waiting(sequences);
}

// The restore of the normal exit, made of what a signal handler may call.
void give_terminal_back() {
    constexpr auto& restore = JOINED<LEAVE_FULL_SCREEN, SHOW_CURSOR>;
    set_terminal(g_restore_mode, {restore.data(), restore.size()});
}

void take_terminal_again(const termios& mode) {
    constexpr auto& take = JOINED<ENTER_FULL_SCREEN, HIDE_CURSOR>;
    set_terminal(mode, {take.data(), take.size()});
}

void restore_and_reraise(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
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
    const pid_t foreground = ::tcgetpgrp(g_restore_fd);
    return foreground < 0 || foreground == ::getpgrp();
}

// SIGTSTP: the terminal goes back to how it was, the process stops, and once
// continued in the foreground takes the terminal again, in the mode it had.
// Continued in the background, it stops again, as a job that needs its
// terminal does. The next frame is drawn whole (see the event reader).
void stop_with_terminal_given_back(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    termios ours{};
    const bool known = ::tcgetattr(g_restore_fd, &ours) == 0;
    give_terminal_back();
    do {
        stop_here();
    } while (!in_foreground());
    if (known) take_terminal_again(ours);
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

} // namespace

void install_restore_on_signal(int tty_fd, const termios& original) {
    remove_restore_on_signal();
    g_restore_fd = tty_fd;
    g_restore_mode = original;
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
}

} // namespace varnel::term
