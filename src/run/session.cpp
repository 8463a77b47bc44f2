#include "run/session.h"

#include <csignal>
#include <memory>
#include <utility>

#include <unistd.h>

#include "term/io.h"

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

} // namespace

Result<TerminalSession> setup_terminal() {
    auto grant = term::TerminalGrant::open();
    if (!grant) return fail(std::move(grant.error()));
    // The frames go to standard output: `varnel | less` is refused before
    // anything about the terminal has changed.
    if (::isatty(STDOUT_FILENO) == 0) return fail("Standard output is not a terminal");
    auto terminal = tui::Terminal::create(std::make_unique<TerminalOutput>());
    if (!terminal) return fail(std::move(terminal.error()));

    // A write to an output that has gone away becomes an ordinary terminal
    // failure, reported after the restore, instead of a silent death.
    (void)::signal(SIGPIPE, SIG_IGN);
    // A step that fails ends the set-up, and the grant gives back what was
    // taken as it goes.
    if (auto taken = grant->take(); !taken) return fail(std::move(taken.error()));
    auto events = term::EventReader::open(grant->fd());
    if (!events) return fail(std::move(events.error()));
    return TerminalSession{std::move(*grant), std::move(*terminal), std::move(*events)};
}

Result<void> restore_terminal(TerminalSession& session) { return session.grant.give_back(); }

} // namespace varnel
