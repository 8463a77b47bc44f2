#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>

#include "core/error.h"
#include "term/event.h"

namespace varnel::term {

// The controlling terminal: standard input when it is a terminal, otherwise
// /dev/tty. Raw mode is switched on and off here; off restores the mode the
// terminal had before.
class Tty {
public:
    static Result<Tty> open();
    Tty(Tty&&) noexcept;
    Tty& operator=(Tty&&) noexcept;
    ~Tty();

    [[nodiscard]] int fd() const { return fd_; }
    Result<void> enable_raw_mode();
    Result<void> disable_raw_mode();

private:
    explicit Tty(int fd, bool owned);
    int fd_ = -1;
    bool owned_ = false;
    bool raw_ = false;
    termios original_{};
};

// Writes `bytes` to standard output and flushes it.
Result<void> write_stdout(std::string_view bytes);

// Reads events from the terminal: bytes are decoded by `decode`, a cut
// sequence waits a few tens of milliseconds for its rest, SIGWINCH ends a
// wait as a ResizeEvent and SIGCONT as a ContinueEvent.
class EventReader {
public:
    static Result<EventReader> open(int tty_fd); // installs the SIGWINCH and SIGCONT handlers
    EventReader(EventReader&&) noexcept;
    EventReader& operator=(EventReader&&) noexcept;
    ~EventReader();

    // Waits at most `timeout` for an event; true when one is ready.
    Result<bool> poll(std::chrono::milliseconds timeout);
    // The next event; call after poll() answered true.
    Result<Event> read();

private:
    EventReader() = default;
    void decode_pending(std::chrono::steady_clock::time_point now);
    void append(std::string_view bytes, std::chrono::steady_clock::time_point now);
    Result<void> read_available(std::chrono::steady_clock::time_point now);

    int fd_ = -1;
    std::string pending_;
    int wake_read_ = -1; // self-pipe written by the SIGWINCH and SIGCONT handlers
    int wake_write_ = -1;
    std::optional<Event> ready_;
    // When the cut sequence at the front of `pending_` is decided as it stands.
    std::optional<std::chrono::steady_clock::time_point> cut_deadline_;
    // A cut control sequence dropped after that wait, kept a little while in
    // case its tail still arrives.
    std::string late_prefix_;
    std::chrono::steady_clock::time_point late_since_{};
};

// On every signal whose default action ends the process (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
// SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSYS and the real-time ones): switch raw mode off, leave
// the alternate screen, switch mouse reporting off, show the cursor, then let
// the signal take its default action. On SIGTSTP: the same restore, then
// stop; once continued, take the terminal again as it was. A signal ignored
// at start stays ignored; the writes never wait for the terminal.
// `original` is the terminal mode to restore on `tty_fd`.
void install_restore_on_signal(int tty_fd, const termios& original);
void remove_restore_on_signal();

} // namespace varnel::term
