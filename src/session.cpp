#include "session.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <termios.h>
#include <unistd.h>

namespace varnel {

namespace {

// Written on set-up, in this order.
constexpr std::string_view SETUP_SEQUENCES = "\x1b[?1049h" // enter the alternate screen
                                             "\x1b[?1000h" // report button presses
                                             "\x1b[?1002h" // ... and drags
                                             "\x1b[?1003h" // ... and every motion
                                             "\x1b[?1015h" // urxvt coordinates
                                             "\x1b[?1006h"; // SGR coordinates

// Written on restore, mirroring the set-up; the cursor is shown by the
// terminal object, which knows it hid it.
constexpr std::string_view RESTORE_SEQUENCES = "\x1b[?1049l" // leave the alternate screen
                                               "\x1b[?1006l" // SGR coordinates off
                                               "\x1b[?1015l" // urxvt coordinates off
                                               "\x1b[?1003l" // motion reports off
                                               "\x1b[?1002l" // drag reports off
                                               "\x1b[?1000l"; // button reports off

} // namespace

Result<TerminalSession> setup_terminal() {
    auto tty = term::Tty::open();
    if (!tty) return fail(std::move(tty.error()));

    termios original{};
    if (::tcgetattr(tty->fd(), &original) != 0) {
        return fail(Error(system_message(errno)).context("Failed to read the terminal mode"));
    }
    if (auto raw = tty->enable_raw_mode(); !raw) return fail(std::move(raw.error()));
    // From here on a fatal signal must not leave the user a raw terminal.
    term::install_restore_on_signal(tty->fd(), original);

    if (auto written = term::write_stdout(SETUP_SEQUENCES); !written) return fail(std::move(written.error()));

    auto terminal = tui::Terminal::create(tui::fd_backend(STDOUT_FILENO));
    if (!terminal) return fail(std::move(terminal.error()));

    auto events = term::EventReader::open(tty->fd());
    if (!events) return fail(std::move(events.error()));

    return TerminalSession{std::move(*tty), std::move(*terminal), std::move(*events)};
}

Result<void> restore_terminal(TerminalSession& session) {
    if (auto cooked = session.tty.disable_raw_mode(); !cooked) return cooked;
    if (auto written = term::write_stdout(RESTORE_SEQUENCES); !written) return written;
    return session.terminal.show_cursor();
}

} // namespace varnel
