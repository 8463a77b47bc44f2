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
#include "term/job_control.h"
#include "term/sequences.h"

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

// What the signal handlers reach, at file scope because a handler is given
// nothing but the signal's number: the undo chain's step of the ending
// signals and job control's handlers take and give back the open grant's
// terminal through these. The grant owns its descriptors; these are views of
// them, set by open() before take() installs any handler that reads them and
// cleared at the grant's end, after give_back() removed the handlers.
//
// The grant's terminal (TerminalGrant::fd_); -1 while no grant is open, which
// is how open() keeps to one grant at a time.
int g_fd = -1;
// The user's mode, which a give-back restores, and raw mode, which a take
// sets: a continue takes the terminal again with the mode of the take.
termios g_original{};
termios g_raw{};
// Where the screen's sequences go (TerminalGrant::write_fd_): standard
// output's terminal, opened anew without blocking; -1 if it could not be
// (another user's terminal, say), and standard output is written to instead.
int g_write_fd = -1;

// What of the terminal is taken, and whether the program holds it (from
// take() to give_back(): what a continue takes again). The full screen is its
// modes and the cursor's visibility with them: frames hide the cursor from
// the take on, and every give-back shows it.
// Lock-free atomics, which handlers change in the middle of the program's
// own changes.
enum : int { RAW_MODE = 1, FULL_SCREEN = 2, SCROLL_REGION = 4 };
std::atomic<int> g_taken{0};
std::atomic<bool> g_held{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void mark(int part) { g_taken.fetch_or(part); }
void unmark(int part) { g_taken.fetch_and(~part); }

bool ours() { return held_terminal::holder() == held_terminal::Holder::Us; }

// How a step writes. The program's steps write every byte, as write_all
// does, giving up on a terminal that takes nothing for a long while. A
// handler's steps wait for room only so long in all (held_terminal::Wait),
// then drop the rest; a stop waits for the user anyway.
enum class Writing : std::uint8_t { Whole, BeforeTheEnd, AroundAStop };
constexpr int BEFORE_THE_END_WAIT_MS = 250;
constexpr int AROUND_A_STOP_WAIT_MS = 2'000;

Writing writing_of(held_terminal::Wait wait) {
    return wait == held_terminal::Wait::BeforeTheEnd ? Writing::BeforeTheEnd : Writing::AroundAStop;
}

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
// have left open. A narrowed scrolling region is reset after the alternate
// screen is left: its save and restore of the cursor then act on the user's
// screen, where terminals with one saved cursor for both screens would
// otherwise put back the alternate screen's cursor. Only async-signal-safe
// calls.
Failure give_terminal_back(Writing writing) {
    const int taken = g_taken;
    if ((taken & RAW_MODE) != 0) {
        if (ours() && ::tcsetattr(g_fd, TCSANOW, &g_original) != 0) return {Failure::Step::RawModeOff, errno};
        unmark(RAW_MODE);
    }
    if ((taken & FULL_SCREEN) != 0) {
        const std::string_view bytes =
            (taken & SCROLL_REGION) != 0
                ? view(JOINED<END_UPDATE, LEAVE_FULL_SCREEN, WHOLE_SCREEN_SCROLLS_IN_PLACE, SHOW_CURSOR>)
                : view(JOINED<END_UPDATE, LEAVE_FULL_SCREEN, SHOW_CURSOR>);
        if (const int error = write_sequences(bytes, writing); error != 0) return {Failure::Step::Write, error};
        unmark(FULL_SCREEN | SCROLL_REGION);
    }
    return {};
}

// The undo step of the ending signals.
void give_back_on_signal() noexcept { (void)give_terminal_back(Writing::BeforeTheEnd); }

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

} // namespace

namespace held_terminal {

Holder holder() noexcept {
    const int saved_errno = errno;
    const pid_t foreground = ::tcgetpgrp(g_fd);
    const int error = errno;
    errno = saved_errno;
    if (foreground == ::getpgrp() || (foreground < 0 && error == ENOTTY)) return Holder::Us;
    return foreground < 0 ? Holder::Nobody : Holder::Another;
}

bool held() noexcept { return g_held; }

void take(Wait wait) noexcept { (void)take_terminal(writing_of(wait)); }

void give_back(Wait wait) noexcept { (void)give_terminal_back(writing_of(wait)); }

} // namespace held_terminal

Result<TerminalGrant> TerminalGrant::open() {
    if (g_fd >= 0) return fail("The terminal is held already");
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
    FileDescriptor write_fd(open_write_fd());
    g_write_fd = write_fd.get();
    g_taken = 0;
    return TerminalGrant(std::move(fd), std::move(write_fd));
}

TerminalGrant::TerminalGrant(TerminalGrant&& other) noexcept
    : fd_(std::move(other.fd_)), write_fd_(std::move(other.write_fd_)),
      previous_handlers_(other.previous_handlers_) {}

TerminalGrant::~TerminalGrant() {
    if (!fd_.valid()) return;
    // Normally given back by the program already; this only catches paths
    // that never got there.
    (void)give_back();
    // The handlers are gone: the descriptors close with the object.
    g_write_fd = -1;
    g_fd = -1;
}

Result<void> TerminalGrant::take() {
    // What the program printed goes to the terminal before the screen changes.
    (void)std::fflush(stdout);
    {
        // The record, the undo chain and the handlers change together.
        const SignalsHeld held;
        if (!g_held) {
            push_undo(give_back_on_signal);
            previous_handlers_ = install_job_control();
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
            remove_job_control(previous_handlers_);
            pop_undo(give_back_on_signal);
        }
    }
    return result_of(failure);
}

ScrollRegion TerminalGrant::narrow_scroll_region(std::uint16_t first, std::uint16_t last, std::uint16_t cursor,
                                                ScrollRegion::Send send) {
    mark(SCROLL_REGION);
    send(scroll_region(first, last, cursor));
    return ScrollRegion(std::move(send));
}

ScrollRegion::~ScrollRegion() {
    send_(WHOLE_SCREEN_SCROLLS);
    unmark(SCROLL_REGION);
}

} // namespace varnel::term
