#pragma once

#include "core/error.h"
#include "term/event_reader.h"
#include "term/terminal_grant.h"
#include "tui/terminal.h"

namespace varnel {

// The terminal taken over for full-screen use: the grant that holds raw
// mode and the alternate screen with mouse reporting, the terminal object
// drawing on standard output and the reader of its events.
struct TerminalSession {
    term::TerminalGrant grant;
    tui::Terminal terminal;
    term::EventReader events;
};

// A failing step ends the set-up, and what it took is given back.
Result<TerminalSession> setup_terminal();

// Gives the terminal back; a failing step ends the restore and the later
// steps are not taken.
Result<void> restore_terminal(TerminalSession& session);

} // namespace varnel
