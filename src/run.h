#pragma once

#include "app.h"
#include "core/error.h"
#include "tui/terminal.h"

namespace varnel {

// The main loop: waits for events for at most the rest of the 250 ms tick,
// hands key presses to the current screen, does the tick work and draws one
// frame per pass, until `should_quit`.
Result<void> run_app(tui::Terminal& terminal, App app);

// Start-up to shut-down; returns the process exit status.
int main_task();

} // namespace varnel
