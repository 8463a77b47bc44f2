#include "run/session.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "core/signals_held.h"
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

    // A write to an output that has gone away becomes an ordinary terminal
    // failure, reported after the restore, instead of a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    // Installed before raw mode, so that no moment exists in which a signal
    // could end the program with the terminal raw. Each step is noted before
    // it is taken: a signal in between only gives back what was not changed.
    term::install_restore_on_signal(tty->fd(), tty->original_mode());
    SetupRollback rollback(*tty);

    term::note_raw_mode(true);
    if (auto raw = tty->enable_raw_mode(); !raw) return fail(std::move(raw.error()));
    rollback.entered_full_screen();
    term::note_full_screen(true);
    if (auto written = term::write_stdout(term::ENTER_FULL_SCREEN); !written) return fail(std::move(written.error()));

    auto events = term::EventReader::open(tty->fd());
    if (!events) return fail(std::move(events.error()));

    rollback.complete();
    return TerminalSession{std::move(*tty), std::move(*terminal), std::move(*events)};
}

Result<void> restore_terminal(TerminalSession& session) {
    // A stop inside the restore would take the terminal again afterwards:
    // SIGTSTP waits until the handlers are gone and then stops the process
    // as any program stops, with the terminal already given back. Each step
    // is noted once it is done: an ending signal in between gives back twice.
    const SignalsHeld no_stop(SIGTSTP);
    Result<void> restored = session.tty.disable_raw_mode();
    if (restored) {
        term::note_raw_mode(false);
        restored = term::write_stdout(term::LEAVE_FULL_SCREEN);
    }
    // The terminal object shows the cursor: it knows it hid it.
    if (restored) restored = session.terminal.show_cursor();
    if (restored) term::note_full_screen(false);
    term::remove_restore_on_signal();
    return restored;
}

} // namespace varnel
