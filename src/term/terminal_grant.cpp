#include "term/terminal_grant.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "core/signals_held.h"
#include "core/undo_chain.h"
#include "term/io.h"
#include "term/sequences.h"
#include "term/signals.h"

namespace varnel::term {

namespace {

// The terminal's private modes of the full screen, in the order they are
// switched on. The alternate screen comes first and goes first, so that the
// user's own screen is back before anything else; the others are switched
// off after it, in the opposite order (terminals keep them across both
// screens).
constexpr std::array<std::string_view, 7> FULL_SCREEN_MODES{
    "1049", // the alternate screen, the cursor saved on entering it and put back on leaving
    "1000", // report button presses
    "1002", // ... and drags
    "1003", // ... and every motion
    "1015", // urxvt coordinates
    "1006", // SGR coordinates
    "2004", // bracket pastes
};

constexpr std::string_view PRIVATE_MODE = "\x1b[?"; // then the number, then 'h' (on) or 'l' (off)

constexpr std::size_t SWITCHES_SIZE = [] {
    std::size_t size = 0;
    for (const std::string_view number : FULL_SCREEN_MODES) size += PRIVATE_MODE.size() + number.size() + 1;
    return size;
}();

// Every mode of the table switched on in its order, or off: the first one
// first, then the others from the last.
constexpr std::array<char, SWITCHES_SIZE> switches(bool on) {
    std::array<char, SWITCHES_SIZE> bytes{};
    auto out = bytes.begin();
    const auto put = [&](std::string_view number) {
        out = std::ranges::copy(PRIVATE_MODE, out).out;
        out = std::ranges::copy(number, out).out;
        *out++ = on ? 'h' : 'l';
    };
    if (on) {
        for (const std::string_view number : FULL_SCREEN_MODES) put(number);
    } else {
        put(FULL_SCREEN_MODES.front());
        for (std::size_t at = FULL_SCREEN_MODES.size() - 1; at > 0; --at) put(FULL_SCREEN_MODES[at]);
    }
    return bytes;
}

constexpr std::array ENTER_BYTES = switches(true);
constexpr std::array LEAVE_BYTES = switches(false);

} // namespace

constexpr std::string_view ENTER_FULL_SCREEN{ENTER_BYTES.data(), ENTER_BYTES.size()};
constexpr std::string_view LEAVE_FULL_SCREEN{LEAVE_BYTES.data(), LEAVE_BYTES.size()};

namespace {

// No echo, no line editing, no signals from Ctrl+C or Ctrl+Z, no flow control
// with Ctrl+S and Ctrl+Q, 8-bit bytes, and read() returns as soon as one byte
// is there. The output turns a line feed into a carriage return and a line
// feed, and nothing else: diagnostic lines written while the screen is up
// each start in the first column, and no other output flag of the user's
// (upper case, carriage returns as line feeds, delays) touches the bytes of a
// frame. Frames place the cursor themselves and send no line feed.
termios raw_mode_of(termios mode) {
    ::cfmakeraw(&mode);
    mode.c_oflag = OPOST | ONLCR;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// Set while a grant is open, before any handler that reads them is installed.
int g_fd = -1;
termios g_original{};
termios g_raw{};
// Standard output's terminal, opened anew without blocking; -1 if it could
// not be (another user's terminal, say), and standard output is written to
// instead.
int g_write_fd = -1;

// What of the terminal is taken, and whether the program holds it (from
// take() to give_back(): what a continue takes again).
// Lock-free atomics, which handlers may change in the middle of the program's
// own changes.
enum : int { RAW_MODE = 1, FULL_SCREEN = 2, SCROLL_REGION = 4 };
std::atomic<int> g_taken{0};
std::atomic<bool> g_held{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void mark(int part) { g_taken.fetch_or(part); }
void unmark(int part) { g_taken.fetch_and(~part); }

// Whose the terminal is: ours while our process group is its foreground
// group, or while it is not our controlling terminal at all (`setsid`: no job
// control applies); nobody's once it has hung up (EIO).
enum class Holder : std::uint8_t { Us, Another, Nobody };

Holder holder() {
    const int saved_errno = errno;
    const pid_t foreground = ::tcgetpgrp(g_fd);
    const int error = errno;
    errno = saved_errno;
    if (foreground == ::getpgrp() || (foreground < 0 && error == ENOTTY)) return Holder::Us;
    return foreground < 0 ? Holder::Nobody : Holder::Another;
}

bool ours() { return holder() == Holder::Us; }

// How a step writes. The program's steps write every byte, as write_all
// does, giving up on a terminal that takes nothing for a long while. A
// handler's steps wait for room in a full terminal only so long in all, then
// drop the rest: briefly before the process ends, so that a terminal that
// reads nothing cannot hold it alive, and longer around a stop, which waits
// for the user anyway.
enum class Writing : std::uint8_t { Whole, BeforeTheEnd, AroundAStop };

constexpr int BEFORE_THE_END_WAIT_MS = 250;
constexpr int AROUND_A_STOP_WAIT_MS = 2'000;

// 0, or the errno of the failure. Only async-signal-safe calls.
int write_sequences(std::string_view bytes, Writing writing) {
    if (writing == Writing::Whole) return write_all_signal_safe(g_write_fd >= 0 ? g_write_fd : STDOUT_FILENO, bytes);
    const long deadline =
        monotonic_ms() + (writing == Writing::BeforeTheEnd ? BEFORE_THE_END_WAIT_MS : AROUND_A_STOP_WAIT_MS);
    if (g_write_fd >= 0) return write_all_signal_safe(g_write_fd, bytes, deadline);
    // Without a descriptor of our own, standard output is made non-blocking
    // for as long as the handler writes: the program's own writes wait until
    // it returns, and the shell, which shares the flag, until we end or stop.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    const bool made_nonblocking =
        flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
    const int error = write_all_signal_safe(STDOUT_FILENO, bytes, deadline);
    if (made_nonblocking) ::fcntl(STDOUT_FILENO, F_SETFL, flags);
    return error;
}

// Sequences joined at compile time, so that a step writes them in one go
// without allocating.
template <const std::string_view&... Parts>
constexpr auto JOINED = [] {
    std::array<char, (Parts.size() + ...)> bytes{};
    auto out = bytes.begin();
    ((out = std::ranges::copy(Parts, out).out), ...);
    return bytes;
}();

template <std::size_t N>
std::string_view view(const std::array<char, N>& bytes) {
    return {bytes.data(), bytes.size()};
}

// The step that failed and its errno.
struct Failure {
    enum class Step : std::uint8_t { None, RawModeOn, RawModeOff, Write } step = Step::None;
    int error = 0;
};

Result<void> result_of(const Failure& failure) {
    switch (failure.step) {
    case Failure::Step::None: return {};
    case Failure::Step::RawModeOn: return fail(errno_error(failure.error).context("Failed to switch raw mode on"));
    case Failure::Step::RawModeOff: return fail(errno_error(failure.error).context("Failed to switch raw mode off"));
    case Failure::Step::Write: return fail(write_failure(failure.error).context("Failed to write to the terminal"));
    }
    return {};
}

// Takes the terminal while it is ours; each part is recorded before it is
// taken. Only async-signal-safe calls.
Failure take_terminal(Writing writing) {
    if (!ours()) return {};
    mark(RAW_MODE);
    if (::tcsetattr(g_fd, TCSANOW, &g_raw) != 0) return {Failure::Step::RawModeOn, errno};
    mark(FULL_SCREEN);
    if (const int error = write_sequences(ENTER_FULL_SCREEN, writing); error != 0) return {Failure::Step::Write, error};
    return {};
}

// Gives back what is taken, each part recorded as given back once it is: the
// mode only while the terminal is ours, the screen's modes in any case, after
// the end of a synchronized update that a frame cut short by a signal may
// have left open. Only async-signal-safe calls.
Failure give_terminal_back(Writing writing) {
    const int taken = g_taken;
    if ((taken & RAW_MODE) != 0) {
        if (ours() && ::tcsetattr(g_fd, TCSANOW, &g_original) != 0) return {Failure::Step::RawModeOff, errno};
        unmark(RAW_MODE);
    }
    if ((taken & FULL_SCREEN) != 0) {
        const std::string_view bytes =
            (taken & SCROLL_REGION) != 0
                ? view(JOINED<END_UPDATE, WHOLE_SCREEN_SCROLLS_IN_PLACE, LEAVE_FULL_SCREEN, SHOW_CURSOR>)
                : view(JOINED<END_UPDATE, LEAVE_FULL_SCREEN, SHOW_CURSOR>);
        if (const int error = write_sequences(bytes, writing); error != 0) return {Failure::Step::Write, error};
        unmark(FULL_SCREEN | SCROLL_REGION);
    }
    return {};
}

// The undo step of the ending signals.
void give_back_on_signal() noexcept { (void)give_terminal_back(Writing::BeforeTheEnd); }

// Whether a shell controls our job: our parent is in our session but in
// another process group. Otherwise the group is orphaned, and the kernel
// drops the SIGTSTP or SIGTTIN that would stop it. (getsid and getpgid are
// plain system calls, safe in a handler.)
bool job_of_a_shell() {
    const pid_t parent = ::getppid();
    return ::getsid(parent) == ::getsid(0) && ::getpgid(parent) != ::getpgrp();
}

// Stops the process the way a job stops, so that the shell reports it as
// stopped by SIGTSTP; where that would be dropped, by SIGSTOP, which always
// stops. Returns once the process has been continued. Called in a handler
// that holds every signal.
void stop_here() {
    if (!job_of_a_shell()) {
        (void)::raise(SIGSTOP);
        return;
    }
    struct sigaction stop_by_default{};
    stop_by_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_by_default.sa_mask);
    struct sigaction ours_before{};
    ::sigaction(SIGTSTP, &stop_by_default, &ours_before);
    (void)::raise(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr); // the pending SIGTSTP stops us here
    ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    ::sigaction(SIGTSTP, &ours_before, nullptr);
}

// SIGTSTP: the terminal goes back to how it was and the process stops; the
// continue takes it from there. The signals that come meanwhile wait until
// this handler returns, the continue among them.
void on_stop(int) {
    const int saved_errno = errno;
    (void)give_terminal_back(Writing::AroundAStop);
    stop_here();
    errno = saved_errno;
}

// Ends the process as a hangup does: SIGHUP is delivered once the handler
// returns, through the undo chain. A SIGHUP the user ignored (`nohup`) takes
// its default action all the same, the terminal given back already: a
// process that nothing can continue has nothing left to wait for. (The undo
// chain's other steps are not taken then.)
void end_as_by_a_hangup() {
    struct sigaction hangup{};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && (hangup.sa_flags & SA_SIGINFO) == 0 &&
        hangup.sa_handler == SIG_IGN) {
        struct sigaction by_default{};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(SIGHUP, &by_default, nullptr);
    }
    (void)::raise(SIGHUP);
}

// SIGCONT, after any stop, SIGSTOP included (the shell may have put its own
// mode back meanwhile). An ending signal that came while the process was
// stopped (`kill %1` sends SIGTERM, then SIGCONT) ends it wherever it is
// continued, and so does the loss of its shell (the kernel sends an orphaned
// group SIGHUP, then SIGCONT): it is delivered once this handler returns,
// with the terminal given back. Continued in the background, the process
// stops again, as a job that needs its terminal does, and the continue that
// ends that stop comes back here; but where nothing could ever bring it to
// the foreground (the terminal hung up, or no shell controls the job, as
// when its shell has gone with SIGHUP ignored) it ends as a hangup ends it.
void on_continue(int) {
    const int saved_errno = errno;
    if (!g_held) {
        // Nothing is taken.
    } else if (ending_signal_pending()) {
        (void)give_terminal_back(Writing::BeforeTheEnd);
    } else if (const Holder terminal_holder = holder(); terminal_holder == Holder::Us) {
        (void)take_terminal(Writing::AroundAStop);
        notify_continued(); // the frame is drawn anew
    } else if (terminal_holder == Holder::Nobody || !job_of_a_shell()) {
        (void)give_terminal_back(Writing::BeforeTheEnd);
        end_as_by_a_hangup();
    } else {
        (void)give_terminal_back(Writing::AroundAStop);
        stop_here();
    }
    errno = saved_errno;
}

struct sigaction g_previous_stop{};
struct sigaction g_previous_continue{};

void install_stop_and_continue() {
    struct sigaction action{};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    // A stop the user chose to ignore stays ignored.
    ::sigaction(SIGTSTP, nullptr, &g_previous_stop);
    if (g_previous_stop.sa_handler != SIG_IGN) {
        action.sa_handler = on_stop;
        ::sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, &g_previous_continue);
}

void remove_stop_and_continue() {
    ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
    ::sigaction(SIGCONT, &g_previous_continue, nullptr);
}

// Waits, stopped, until the terminal is ours, as a shell's job started in the
// background does: SIGTTIN stops it, and `fg` continues it in the
// foreground. Fails where nothing would ever continue it there.
Result<void> wait_for_the_foreground() {
    while (!ours()) {
        struct sigaction ttin{};
        sigset_t held;
        if (::sigaction(SIGTTIN, nullptr, &ttin) != 0 || ::pthread_sigmask(SIG_BLOCK, nullptr, &held) != 0 ||
            ttin.sa_handler != SIG_DFL || ::sigismember(&held, SIGTTIN) == 1) {
            return fail("Started in the background with SIGTTIN ignored: Varnel cannot wait there for the terminal; "
                        "start it in the foreground");
        }
        if (!job_of_a_shell()) {
            return fail("Started in the background with no shell to bring it to the foreground; "
                        "start it in the foreground");
        }
        ::kill(0, SIGTTIN);
    }
    return {};
}

// A descriptor of standard output's terminal of our own, non-blocking, so
// that O_NONBLOCK changes nothing the shell shares: by its name, or, where
// there is none to use, through /proc, or, for another user's terminal that
// may not be opened by name (`su`, `sudo -u`), through /dev/tty when it is
// our controlling terminal. -1 where none of these serves.
int open_write_fd() {
    // Opened before any other thread runs.
    const char* by_name = ::ttyname(STDOUT_FILENO); // NOLINT(concurrency-mt-unsafe)
    const bool controlling = ::tcgetsid(STDOUT_FILENO) >= 0;
    const char* names[] = {by_name, "/proc/self/fd/1", controlling ? "/dev/tty" : nullptr};
    for (const char* name : names) {
        if (name == nullptr) continue;
        const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (::isatty(fd) == 1) return fd;
        ::close(fd);
    }
    return -1;
}

bool g_open = false;

} // namespace

Result<TerminalGrant> TerminalGrant::open() {
    if (g_open) return fail("The terminal is held already");
    FileDescriptor fd = ::isatty(STDIN_FILENO) ? FileDescriptor::borrowed(STDIN_FILENO)
                                               : FileDescriptor(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return fail(errno_error(errno).context("No terminal is attached"));
    g_fd = fd.get();
    if (auto foreground = wait_for_the_foreground(); !foreground) {
        g_fd = -1;
        return fail(std::move(foreground.error()));
    }
    if (::tcgetattr(fd.get(), &g_original) != 0) {
        g_fd = -1;
        return fail(errno_error(errno).context("Failed to read the terminal mode"));
    }
    g_raw = raw_mode_of(g_original);
    g_write_fd = open_write_fd();
    g_taken = 0;
    g_open = true;
    return TerminalGrant(std::move(fd));
}

TerminalGrant::TerminalGrant(TerminalGrant&& other) noexcept : fd_(std::move(other.fd_)) {}

TerminalGrant::~TerminalGrant() {
    if (!fd_.valid()) return;
    // Normally given back by the program already; this only catches paths
    // that never got there.
    (void)give_back();
    if (g_write_fd >= 0) ::close(std::exchange(g_write_fd, -1));
    g_fd = -1;
    g_open = false;
}

Result<void> TerminalGrant::take() {
    // What the program printed goes to the terminal before the screen changes.
    (void)std::fflush(stdout);
    {
        // The record, the undo chain and the handlers change together.
        const SignalsHeld held;
        if (!g_held) {
            push_undo(give_back_on_signal);
            install_stop_and_continue();
            g_held = true;
        }
    }
    return result_of(take_terminal(Writing::Whole));
}

Result<void> TerminalGrant::give_back() {
    // A stop inside would take the terminal again afterwards, and a continue
    // would undo the give-back: both wait until the handlers are gone, and
    // then act as on any program.
    const SignalsHeld no_job_control({SIGTSTP, SIGCONT});
    (void)std::fflush(stdout);
    const Failure failure = give_terminal_back(Writing::Whole);
    {
        const SignalsHeld held;
        // After a failed step the later ones are not taken, here or later.
        g_taken = 0;
        if (g_held) {
            g_held = false;
            remove_stop_and_continue();
            pop_undo(give_back_on_signal);
        }
    }
    return result_of(failure);
}

void TerminalGrant::note_scroll_region(bool narrowed) noexcept {
    if (narrowed) {
        mark(SCROLL_REGION);
    } else {
        unmark(SCROLL_REGION);
    }
}

} // namespace varnel::term
