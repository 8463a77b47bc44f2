#pragma once

// The main loop, taken apart into passes so that a test can drive it on a
// clock of its own: run_app (run/run.h) waits for input, reads the steady
// clock and makes one pass after another through run_pass. A pass applies
// the keys and pastes that are ready, carries out what they ask (a save, a
// chat request), builds the API client on the tick a scan is due, runs the
// scan and draws a frame when one is due. FailedSaves keeps the saves'
// warnings, to be written again once the terminal is given back.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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

// The main loop, a pass at a time, on a clock its driver owns: run_app waits
// for input and reads the steady clock; a test steps a clock of its own. Each
// pass applies the events that are ready, runs the 250 ms tick and ends with
// a frame when one is due.
class Loop {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::milliseconds TICK_RATE{250};

    // The first tick comes TICK_RATE after `start`; the first pass draws.
    Loop(tui::Terminal& terminal, term::EventReader& events, App app, const ClientFactory& make_client,
         FailedSaves& failed_saves, Clock::time_point start);

    // How long the wait before a pass may last: until the tick. Rounded up,
    // since a wait that ends a fraction of a millisecond early would draw a
    // frame without the tick.
    [[nodiscard]] std::chrono::milliseconds until_tick(Clock::time_point now) const;

    // A pass is made of steps between which its driver reads the time (see
    // run_pass), since a chat exchange or a scan may take its 30 s and what
    // follows must see the time it ended.
    //
    // When the wait ended with an event to read: applies it and every one
    // decoded behind it; true when a key waited on the service.
    std::expected<bool, LoopError> take_input();
    // The 250 ms tick and the frame when one is due, at `now`, which is also
    // the time of its look for more input; `waited` as take_input()
    // answered. Over when the user quit and the last frame is drawn; scan_due
    // when the tick built a client, whose scan comes next.
    enum class PassEnd : std::uint8_t { next, over, scan_due };
    std::expected<PassEnd, LoopError> finish(Clock::time_point now, bool waited);
    // The scan finish() made due, under the status line; then its outcome,
    // drawn at once on a cleared screen at `now`, read after the scan.
    void scan();
    std::expected<void, LoopError> draw_scanned(Clock::time_point now);

    // Whether a pass at `now` ends with a frame, from the loop's state alone.
    // Within a burst of input, a paste, the frame is left to the pass of its
    // last key: that frame shows the state all the skipped ones would have
    // ended in. Input that never pauses still gets a frame per tick, and a
    // pass that waited on the service, scans or quits always draws.
    enum class FrameDue : std::uint8_t { yes, unless_input_waits };
    [[nodiscard]] FrameDue frame_due(Clock::time_point now, bool waited_or_scans) const;

    [[nodiscard]] const App& app() const { return app_; }

private:
    bool apply(const term::Event& event);
    std::expected<bool, LoopError> tick(Clock::time_point now);
    std::expected<void, LoopError> draw(Clock::time_point now);

    tui::Terminal& terminal_;
    term::EventReader& events_;
    App app_;
    const ClientFactory& make_client_;
    FailedSaves& failed_saves_;
    std::optional<api::ApiClient> client_;
    Clock::time_point last_tick_;
    Clock::time_point last_frame_;
};

// One pass of `loop`: its steps, with the time read from `now` after each
// that may have waited on the service. `input_ready` says that the wait
// ended with an event to read. True when the loop is over.
std::expected<bool, LoopError> run_pass(Loop& loop, bool input_ready, const Loop::Now& now);

} // namespace varnel
