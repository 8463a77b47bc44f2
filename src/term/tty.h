#pragma once

#include <chrono>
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
// sequence waits a few tens of milliseconds for its rest, and SIGWINCH ends a
// wait as a ResizeEvent.
class EventReader {
public:
    static Result<EventReader> open(int tty_fd); // installs the SIGWINCH handler
    EventReader(EventReader&&) noexcept;
    EventReader& operator=(EventReader&&) noexcept;
    ~EventReader();

    // Waits at most `timeout` for an event; true when one is ready.
    Result<bool> poll(std::chrono::milliseconds timeout);
    // The next event; call after poll() answered true.
    Result<Event> read();

private:
    EventReader() = default;
    int fd_ = -1;
    std::string pending_;
    // ... implementation state
};

// On SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE and SIGABRT: switch
// raw mode off, leave the alternate screen, switch mouse reporting off, show
// the cursor, then let the signal take its default action.
// `original` is the terminal mode to restore on `tty_fd`.
void install_restore_on_signal(int tty_fd, const termios& original);
void remove_restore_on_signal();

} // namespace varnel::term
