#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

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

// Whether standard error is the terminal varnel draws on (standard output):
// only then did the warnings written while the screen was up go with it.
bool errors_go_to_the_screen() {
    struct stat errors {};
    struct stat screen {};
    if (::fstat(STDERR_FILENO, &errors) != 0 || ::fstat(STDOUT_FILENO, &screen) != 0) return false;
    return S_ISCHR(errors.st_mode) && S_ISCHR(screen.st_mode) && errors.st_rdev == screen.st_rdev;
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

namespace {

// One run of the main loop. Each pass waits for an event (at most until the
// next tick), applies what a key asks for, runs the tick, and decides whether
// this pass ends with a frame.
class Loop {
public:
    Loop(tui::Terminal& terminal, term::EventReader& events, App app, const ClientFactory& make_client,
         FailedSaves& failed_saves)
        : terminal_(terminal), events_(events), app_(std::move(app)), make_client_(make_client),
          failed_saves_(failed_saves) {}

    std::expected<void, LoopError> run() {
        // Diagnostic lines reach the screen behind the terminal object's back
        // (the start-up lines before this, the connection test's during a
        // scan) and, written at the bottom row, scroll it: the frame after
        // them starts from a cleared screen.
        terminal_.invalidate();
        for (;;) {
            auto ready = events_.poll(until_tick(Clock::now()));
            if (!ready) return stop(LoopError::Kind::Terminal, std::move(ready.error()));
            bool waited = false; // on the service
            if (*ready) {
                auto applied = apply_events();
                if (!applied) return std::unexpected(std::move(applied.error()));
                waited = *applied;
            }
            // One look at the clock for the tick and the frame, however many
            // keys this pass took.
            const Clock::time_point now = Clock::now();
            auto scan_due = tick(now);
            if (!scan_due) return std::unexpected(std::move(scan_due.error()));
            if (!frame_due(now, waited || *scan_due)) continue;

            if (auto drawn = draw(); !drawn) return drawn;
            if (app_.should_quit) return {};
            if (*scan_due) {
                scan_under_the_status(terminal_, app_, *client_);
                // Its outcome is drawn at once, on a cleared screen.
                terminal_.invalidate();
                if (auto drawn = draw(); !drawn) return drawn;
            }
        }
    }

private:
    // The wait for input ends with the tick. Rounded up: a wait that ends a
    // fraction of a millisecond early would draw a frame without the tick.
    [[nodiscard]] milliseconds until_tick(Clock::time_point now) const {
        const auto elapsed = now - last_tick_;
        return elapsed >= TICK_RATE ? milliseconds{0} : std::chrono::ceil<milliseconds>(TICK_RATE - elapsed);
    }

    // Applies the event that is ready and every one already decoded behind
    // it: the rest of what one read took in, a paste's keys, with neither a
    // system call nor a look at the clock between them. Stops after a key
    // that waited on the service (true) or quit, whose frame comes first.
    std::expected<bool, LoopError> apply_events() {
        const auto ready = events_.read();
        if (!ready) return stop(LoopError::Kind::Terminal, ready.error());
        if (apply(*ready)) return true;
        while (!app_.should_quit) {
            // Made in place each time: a paste's keys are not copied around.
            const std::optional<term::Event> event = events_.take_decoded();
            if (!event) return false;
            if (apply(*event)) return true;
        }
        return false;
    }

    // Hands a key press to the screen and carries out its effect; true when
    // that waited on the service. Repeats, releases, the mouse, focus and
    // resizes are dropped: the next frame adapts to a new size by itself.
    bool apply(const term::Event& event) {
        // After a stop the terminal shows something else: the next frame is
        // drawn whole.
        if (std::holds_alternative<term::ContinueEvent>(event)) terminal_.invalidate();
        const auto* key = std::get_if<term::KeyEvent>(&event);
        if (key == nullptr || key->kind != term::KeyKind::Press) return false;
        switch (handle_key(app_, key->code)) {
        case Effect::None: return false;
        case Effect::SaveCredentials:
            if (auto warning = save_credentials(app_.api_url, app_.api_key)) failed_saves_.add(std::move(*warning));
            // A failed save writes its warning behind the frame's back.
            terminal_.invalidate();
            return false;
        case Effect::DropClient: client_.reset(); return false;
        case Effect::SendChat:
            if (!client_) return false;
            run_chat_exchange(app_, *client_);
            return true;
        }
        return false;
    }

    // Every 250 ms. A scan belongs to the client built for it: the tick that
    // builds it makes the scan due, to run once after this pass's frame,
    // which shows "connecting" for as long as the service takes, however long
    // the pass took before the tick (a slow save, say).
    std::expected<bool, LoopError> tick(Clock::time_point now) {
        if (now - last_tick_ < TICK_RATE) return false;
        last_tick_ = now;
        if (app_.screen != Screen::Scanning || client_) return false;
        auto created = make_client_(app_.api_url, app_.api_key);
        if (!created) {
            return stop(LoopError::Kind::HttpClient, std::move(created.error()).context("Failed to create HTTP client"));
        }
        client_.emplace(std::move(*created));
        model_scan_connecting(app_);
        return true;
    }

    // Within a burst of input, a paste, the frame is left to the pass of its
    // last key: that frame shows the state all the skipped ones would have
    // ended in. Input that never pauses still gets a frame per tick, and a
    // pass that waited on the service, scans or quits always draws.
    bool frame_due(Clock::time_point now, bool waits_or_scans) {
        if (waits_or_scans || app_.should_quit || now - last_frame_ >= TICK_RATE) return true;
        return !events_.poll(milliseconds{0}).value_or(false);
    }

    std::expected<void, LoopError> draw() {
        auto drawn = terminal_.draw([this](tui::Frame& frame) { draw_ui(frame, app_); });
        last_frame_ = Clock::now();
        if (!drawn) return stop(LoopError::Kind::Terminal, std::move(drawn.error()));
        return {};
    }

    tui::Terminal& terminal_;
    term::EventReader& events_;
    App app_;
    const ClientFactory& make_client_;
    FailedSaves& failed_saves_;
    std::optional<api::ApiClient> client_;
    Clock::time_point last_tick_ = Clock::now();
    Clock::time_point last_frame_{};
};

} // namespace

std::expected<void, LoopError> run_app(tui::Terminal& terminal, term::EventReader& events, App app,
                                       const ClientFactory& make_client, FailedSaves& failed_saves) {
    return Loop(terminal, events, std::move(app), make_client, failed_saves).run();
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
    // On the normal screen now, where they stay; standard error redirected
    // holds them already.
    if (errors_go_to_the_screen()) failed_saves.write_again();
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
