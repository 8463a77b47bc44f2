#include "run/session.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "term/io.h"
#include "term/sequences.h"
#include "term/signals.h"

namespace varnel {

namespace {

// The toolkit's frames go to standard output, which must be the terminal.
class TerminalOutput final : public tui::Backend {
public:
    Result<tui::Size> size() override {
        auto size = term::terminal_size(STDOUT_FILENO);
        if (!size) return fail(std::move(size.error()).context("Failed to read the terminal size"));
        return tui::Size{static_cast<std::uint16_t>(size->columns), static_cast<std::uint16_t>(size->rows)};
    }

    Result<void> write(std::string_view bytes) override {
        if (auto written = term::write_all(STDOUT_FILENO, bytes); !written) {
            return fail(std::move(written.error()).context("Failed to write to the terminal"));
        }
        return {};
    }
};

// Undoes a set-up that stops half-way: the terminal goes back to how the user
// had it and the signal handlers, which would restore a terminal no longer
// ours, are removed.
class SetupRollback {
public:
    explicit SetupRollback(term::Tty& tty) : tty_(tty) {}
    SetupRollback(const SetupRollback&) = delete;
    SetupRollback& operator=(const SetupRollback&) = delete;
    ~SetupRollback() {
        if (done_) return;
        if (full_screen_) (void)term::write_stdout(term::LEAVE_FULL_SCREEN);
        (void)tty_.disable_raw_mode();
        term::remove_restore_on_signal();
    }
    void entered_full_screen() { full_screen_ = true; }
    void complete() { done_ = true; }

private:
    term::Tty& tty_;
    bool full_screen_ = false;
    bool done_ = false;
};

} // namespace

Result<TerminalSession> setup_terminal() {
    auto tty = term::Tty::open();
    if (!tty) return fail(std::move(tty.error()));
    // The frames go to standard output: `varnel | less` is refused before
    // anything about the terminal has changed.
    if (::isatty(STDOUT_FILENO) == 0) return fail("Standard output is not a terminal");
    auto terminal = tui::Terminal::create(std::make_unique<TerminalOutput>());
    if (!terminal) return fail(std::move(terminal.error()));

    termios original{};
    if (::tcgetattr(tty->fd(), &original) != 0) {
        return fail(errno_error(errno).context("Failed to read the terminal mode"));
    }
    // A write to an output that has gone away becomes an ordinary terminal
    // failure, reported after the restore, instead of a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    // Installed before raw mode, so that no moment exists in which a signal
    // could end the program with the terminal raw.
    term::install_restore_on_signal(tty->fd(), original);
    SetupRollback rollback(*tty);

    if (auto raw = tty->enable_raw_mode(); !raw) return fail(std::move(raw.error()));
    rollback.entered_full_screen();
    if (auto written = term::write_stdout(term::ENTER_FULL_SCREEN); !written) return fail(std::move(written.error()));

    auto events = term::EventReader::open(tty->fd());
    if (!events) return fail(std::move(events.error()));

    rollback.complete();
    return TerminalSession{std::move(*tty), std::move(*terminal), std::move(*events)};
}

Result<void> restore_terminal(TerminalSession& session) {
    if (auto cooked = session.tty.disable_raw_mode(); !cooked) return cooked;
    if (auto written = term::write_stdout(term::LEAVE_FULL_SCREEN); !written) return written;
    // The terminal object shows the cursor: it knows it hid it.
    return session.terminal.show_cursor();
}

} // namespace varnel
