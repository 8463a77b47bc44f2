#include "run/run.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "app/exchange.h"
#include "app/keys.h"
#include "dotenv/dotenv.h"
#include "run/session.h"
#include "term/sequences.h"
#include "term/signals.h"
#include "ui/screens.h"

namespace varnel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds TICK_RATE{250};

std::unexpected<LoopError> stop(LoopError::Kind kind, Error error) {
    return std::unexpected(LoopError{kind, std::move(error)});
}

// "Error: " and the full description on standard error; exit status 1.
int report_fatal(const Error& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", error.full_description().c_str());
    std::fflush(stderr);
    return 1;
}

// The connection test writes its diagnostic lines at the cursor while the
// scanning screen is up. Each starts in the first column (raw mode keeps the
// line feed's carriage return), the first on the help bar, and they scroll
// within the rows below the status line: the title, the label, the gauge and
// the status stay whole however many lines come.
void scan_under_the_status(tui::Terminal& terminal, App& app, const api::ApiClient& client) {
    const ScanLogRows rows = scan_log_rows(terminal.last_area());
    // A terminal that takes none of this fails the next frame. A signal
    // meanwhile gives the whole screen back to scrolling.
    term::note_scroll_region(true);
    (void)terminal.send(term::scroll_region(rows.first, rows.last, rows.start));
    run_model_scan(app, client);
    (void)terminal.send(term::WHOLE_SCREEN_SCROLLS);
    term::note_scroll_region(false);
}

} // namespace

void FailedSaves::add(std::string warning) {
    if (warnings.size() < MAX_KEPT) {
        warnings.push_back(std::move(warning));
    } else {
        ++not_kept;
    }
}

void FailedSaves::write_again() const {
    for (const std::string& warning : warnings) std::fwrite(warning.data(), 1, warning.size(), stderr);
    if (not_kept > 0) std::fprintf(stderr, "Warning: %zu more saves failed\n", not_kept);
    std::fflush(stderr);
}

std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       FailedSaves& failed_saves) {
    return run_app(
        terminal, events, std::move(app),
        [](std::string base_url, std::string api_key) {
            return api::ApiClient::create(std::move(base_url), std::move(api_key));
        },
        failed_saves);
}

std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       const ClientFactory& make_client, FailedSaves& failed_saves) {
    auto last_tick = Clock::now();
    auto last_frame = Clock::time_point{};
    std::optional<api::ApiClient> client;
    // Diagnostic lines reach the screen behind the terminal object's back
    // (the start-up lines before this, the connection test's during a scan)
    // and, written at the bottom row, scroll it: the frame after them starts
    // from a cleared screen.
    terminal.invalidate();
    const auto draw = [&] {
        auto drawn = terminal.draw([&app](tui::Frame& frame) { draw_ui(frame, app); });
        last_frame = Clock::now();
        return drawn;
    };

    for (;;) {
        // Rounded up: a wait that ends a fraction of a millisecond early
        // would draw a frame without the tick.
        const auto elapsed = Clock::now() - last_tick;
        const auto timeout =
            elapsed >= TICK_RATE ? milliseconds{0} : std::chrono::ceil<milliseconds>(TICK_RATE - elapsed);
        auto ready = events.poll(timeout);
        if (!ready) return stop(LoopError::Kind::Terminal, std::move(ready.error()));

        bool exchanged = false; // the pass waited on the service
        if (*ready) {
            auto event = events.read();
            if (!event) return stop(LoopError::Kind::Terminal, std::move(event.error()));
            // After a stop the terminal shows something else: the next frame
            // is drawn whole.
            if (std::holds_alternative<term::ContinueEvent>(*event)) terminal.invalidate();
            // Repeats, releases, the mouse, focus and resizes are dropped: the
            // next frame adapts to a new size by itself.
            if (const auto* key = std::get_if<term::KeyEvent>(&*event); key && key->kind == term::KeyKind::Press) {
                switch (handle_key(app, key->code)) {
                case Effect::None: break;
                case Effect::SaveCredentials:
                    if (auto warning = save_credentials(app.api_url, app.api_key)) failed_saves.add(std::move(*warning));
                    // A failed save writes its warning behind the frame's back.
                    terminal.invalidate();
                    break;
                case Effect::DropClient: client.reset(); break;
                case Effect::SendChat:
                    if (!client) break;
                    run_chat_exchange(app, *client);
                    exchanged = true;
                    break;
                }
            }
        }

        // A scan belongs to the client built for it: it runs once, after this
        // pass's frame, which shows "connecting" for as long as the service
        // takes, however long the pass took before the tick (a slow save, say).
        bool scan_due = false;
        if (Clock::now() - last_tick >= TICK_RATE) {
            last_tick = Clock::now();
            if (app.screen == Screen::Scanning && !client) {
                auto created = make_client(app.api_url, app.api_key);
                if (!created) {
                    return stop(LoopError::Kind::HttpClient,
                                std::move(created.error()).context("Failed to create HTTP client"));
                }
                client.emplace(std::move(*created));
                app.status = "connecting";
                scan_due = true;
            }
        }

        // Within a burst of input, a paste, the frame is left to the pass of
        // its last key: that frame shows the state all the skipped ones would
        // have ended in. Input that never pauses still gets a frame per tick,
        // and a pass that waited on the service, scans or quits always draws.
        const bool more_input = !exchanged && !scan_due && !app.should_quit &&
                                Clock::now() - last_frame < TICK_RATE && events.poll(milliseconds{0}).value_or(false);
        if (more_input) continue;

        if (auto drawn = draw(); !drawn) return stop(LoopError::Kind::Terminal, std::move(drawn.error()));
        if (app.should_quit) return {};

        if (scan_due) {
            scan_under_the_status(terminal, app, *client);
            // Its outcome is drawn at once, on a cleared screen.
            terminal.invalidate();
            if (auto drawn = draw(); !drawn) return stop(LoopError::Kind::Terminal, std::move(drawn.error()));
        }
    }
}

int main_task() {
    // No file, an unreadable one or a line that cannot be parsed: start-up
    // goes on with the environment as it is.
    (void)load_dotenv();

    auto session = setup_terminal();
    if (!session) return report_fatal(session.error());

    FailedSaves failed_saves;
    auto outcome = run_app(session->terminal, session->events, App::create(), failed_saves);

    auto restored = restore_terminal(*session);
    // On the normal screen now, where they stay.
    failed_saves.write_again();
    if (!restored) return report_fatal(restored.error());

    if (!outcome) {
        const LoopError& failure = outcome.error();
        if (failure.kind == LoopError::Kind::HttpClient) return report_fatal(failure.error);
        // The terminal is back to normal: the text lands on the ordinary screen.
        std::printf("%s\n", failure.error.full_description().c_str());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace varnel
