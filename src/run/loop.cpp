#include "run/loop.h"

#include <cstdio>
#include <string_view>
#include <utility>
#include <variant>

#include "app/exchange.h"
#include "app/keys.h"
#include "dotenv/dotenv.h"
#include "term/terminal_grant.h"
#include "ui/screens.h"

namespace varnel {

namespace {

using std::chrono::milliseconds;

std::unexpected<LoopError> stop(LoopError::Kind kind, Error error) {
    return std::unexpected(LoopError{kind, std::move(error)});
}

// The connection test writes its diagnostic lines at the cursor while the
// scanning screen is up. Each starts in the first column (raw mode keeps the
// line feed's carriage return), the first on the help bar, and they scroll
// within the rows below the status line: the title, the label, the gauge and
// the status stay whole however many lines come.
void scan_under_the_status(tui::Terminal& terminal, App& app, const api::ApiClient& client) {
    const ScanLogRows rows = scan_log_rows(terminal.last_area());
    // A terminal that takes none of this fails the next frame.
    const auto send = [&terminal](std::string_view bytes) { (void)terminal.send(bytes); };
    const term::ScrollRegion region =
        term::TerminalGrant::narrow_scroll_region(rows.first, rows.last, rows.start, send);
    run_model_scan(app, client);
}

} // namespace

void FailedSaves::add(std::string warning) {
    if (warnings.size() < MAX_KEPT) {
        warnings.push_back(std::move(warning));
    } else {
        ++not_kept;
    }
}

// A warning that cannot be written has nowhere else to go.
void FailedSaves::write_again() const {
    for (const std::string& warning : warnings) (void)std::fwrite(warning.data(), 1, warning.size(), stderr);
    if (not_kept > 0) (void)std::fprintf(stderr, "Warning: %zu more saves failed\n", not_kept);
    (void)std::fflush(stderr);
}

Loop::Loop(tui::Terminal& terminal, term::EventReader& events, App app, const ClientFactory& make_client,
           FailedSaves& failed_saves, Clock::time_point start)
    : terminal_(terminal), events_(events), app_(std::move(app)), make_client_(make_client),
      failed_saves_(failed_saves), last_tick_(start), last_frame_(start - TICK_RATE) {
    // Diagnostic lines reach the screen behind the terminal object's back
    // (the start-up lines before this, the connection test's during a scan)
    // and, written at the bottom row, scroll it: the frame after them starts
    // from a cleared screen.
    terminal_.invalidate();
}

milliseconds Loop::until_tick(Clock::time_point now) const {
    const auto elapsed = now - last_tick_;
    return elapsed >= TICK_RATE ? milliseconds{0} : std::chrono::ceil<milliseconds>(TICK_RATE - elapsed);
}

std::expected<bool, LoopError> run_pass(Loop& loop, bool input_ready, const Loop::Now& now) {
    bool waited = false; // on the service
    if (input_ready) {
        auto taken = loop.take_input();
        if (!taken) return std::unexpected(std::move(taken.error()));
        waited = *taken;
    }
    // One look at the clock for the tick and the frame, however many keys
    // this pass took.
    auto end = loop.finish(now(), waited);
    if (!end) return std::unexpected(std::move(end.error()));
    if (*end == Loop::PassEnd::scan_due) {
        loop.scan();
        if (auto drawn = loop.draw_scanned(now()); !drawn) return std::unexpected(std::move(drawn.error()));
    }
    return *end == Loop::PassEnd::over;
}

std::expected<Loop::PassEnd, LoopError> Loop::finish(Clock::time_point now, bool waited) {
    auto scan_due = tick(now);
    if (!scan_due) return std::unexpected(std::move(scan_due.error()));
    if (frame_due(now, waited || *scan_due) == FrameDue::unless_input_waits && events_.poll(now, now).value_or(false)) {
        return PassEnd::next;
    }

    if (auto drawn = draw(now); !drawn) return std::unexpected(std::move(drawn.error()));
    if (app_.should_quit) return PassEnd::over;
    return *scan_due ? PassEnd::scan_due : PassEnd::next;
}

void Loop::scan() { scan_under_the_status(terminal_, app_, *client_); }

std::expected<void, LoopError> Loop::draw_scanned(Clock::time_point now) {
    terminal_.invalidate();
    return draw(now);
}

Loop::FrameDue Loop::frame_due(Clock::time_point now, bool waited_or_scans) const {
    if (waited_or_scans || app_.should_quit || now - last_frame_ >= TICK_RATE) return FrameDue::yes;
    return FrameDue::unless_input_waits;
}

// Applies the event that is ready and every one already decoded behind it:
// the rest of what one read took in, a paste's keys, with neither a system
// call nor a look at the clock between them. Stops after a key that waited
// on the service (true) or quit, whose frame comes first.
std::expected<bool, LoopError> Loop::take_input() {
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

// Hands a key press or a paste to the screen and carries out its effect;
// true when that waited on the service. Repeats, releases, the mouse, focus
// and resizes are dropped: the next frame adapts to a new size by itself.
bool Loop::apply(const term::Event& event) {
    // After a stop the terminal shows something else: the next frame is drawn
    // whole.
    if (std::holds_alternative<term::ContinueEvent>(event)) terminal_.invalidate();
    if (const auto* paste = std::get_if<term::PasteEvent>(&event)) {
        handle_paste(app_, paste->text);
        return false;
    }
    const auto* key = std::get_if<term::KeyEvent>(&event);
    if (key == nullptr || key->kind != term::KeyKind::Press) return false;
    switch (handle_key(app_, key->code)) {
    case Effect::None: return false;
    case Effect::SaveCredentials:
        if (auto warning = dotenv::save_credentials(app_.api_url, app_.api_key)) failed_saves_.add(std::move(*warning));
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
// builds it makes the scan due, to run once after this pass's frame, which
// shows "connecting" for as long as the service takes, however long the pass
// took before the tick (a slow save, say).
std::expected<bool, LoopError> Loop::tick(Clock::time_point now) {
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

std::expected<void, LoopError> Loop::draw(Clock::time_point now) {
    auto drawn = terminal_.draw([this](tui::Frame& frame) { draw_ui(frame, app_); });
    last_frame_ = now;
    if (!drawn) return stop(LoopError::Kind::Terminal, std::move(drawn.error()));
    return {};
}

} // namespace varnel
