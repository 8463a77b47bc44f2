#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "app/app.h"
#include "core/error.h"
#include "term/event_reader.h"
#include "tui/terminal.h"

namespace varnel {

// Why the main loop stopped before the user quit.
struct LoopError {
    enum class Kind : std::uint8_t {
        Terminal,   // waiting for, reading or drawing on the terminal failed: reported after the restore
        HttpClient, // the HTTP client could not be built: the program cannot go on
    };
    Kind kind = Kind::Terminal;
    Error error;
};

// How the loop builds the API client when a scan starts.
using ClientFactory = std::function<Result<api::ApiClient>(std::string base_url, std::string api_key)>;

// The warning lines of the saves that failed, in order. Written while the
// screen is up, they go with it when standard error is the terminal; they are
// written again there once the terminal is given back. A long run of failures
// keeps its first MAX_KEPT and counts the rest.
struct FailedSaves {
    static constexpr std::size_t MAX_KEPT = 100;
    std::vector<std::string> warnings;
    std::size_t not_kept = 0;

    void add(std::string warning);
    // On standard error.
    void write_again() const;
};

// The main loop: waits for events for at most the rest of the 250 ms tick,
// hands key presses to the current screen, does the tick work and draws one
// frame per pass, until `should_quit`.
std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       FailedSaves& failed_saves);
std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       const ClientFactory& make_client, FailedSaves& failed_saves);

// Start-up to shut-down; returns the process exit status.
int main_task();

} // namespace varnel
