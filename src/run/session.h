#pragma once

#include "core/error.h"
#include "term/event_reader.h"
#include "term/tty.h"
#include "tui/terminal.h"

namespace varnel {

// The terminal taken over for full-screen use: raw mode, the alternate
// screen with mouse reporting, the terminal object drawing on standard output
// and the reader of its events.
struct TerminalSession {
    term::Tty tty;
    tui::Terminal terminal;
    term::EventReader events;
};

// A failing step ends the set-up; the steps already taken stay in effect.
Result<TerminalSession> setup_terminal();

// Gives the terminal back; a failing step ends the restore and the later
// steps are not taken. Either way the signal handlers are removed: the
// terminal is no longer theirs to restore.
Result<void> restore_terminal(TerminalSession& session);

} // namespace varnel
