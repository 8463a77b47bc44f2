#pragma once

// Running Varnel: main_task is the whole program (the configuration, the
// terminal taken, the main loop, everything given back), and run_app the
// main loop on the steady clock, for main_task and the tests that drive it
// with a terminal and events of their own.

#include <expected>

#include "app/app.h"
#include "run/loop.h"
#include "term/event_reader.h"
#include "tui/terminal.h"

namespace varnel {

// The main loop on the steady clock: waits for events for at most the rest
// of the 250 ms tick, then makes a pass of the Loop, until `should_quit`.
std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       FailedSaves& failed_saves);
std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       const ClientFactory& make_client, FailedSaves& failed_saves);

// Start-up to shut-down; returns the process exit status.
int main_task();

} // namespace varnel
