// The main loop over a pipe for the keyboard and a terminal in memory: how
// each of its ways out is reported, when the tick builds a client and scans,
// and when a pass ends with a frame. Passes are made one at a time on a clock
// the test steps, so no test waits for the tick.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "term/sequences.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// What a terminal in memory was sent.
struct Drawn {
    std::string bytes;
    bool broken = false; // every write fails

    [[nodiscard]] std::size_t frames() const {
        std::size_t n = 0;
        for (auto at = bytes.find("\x1b[?25l"); at != std::string::npos; at = bytes.find("\x1b[?25l", at + 1)) ++n;
        return n;
    }
};

class MemoryBackend final : public tui::Backend {
public:
    explicit MemoryBackend(std::shared_ptr<Drawn> drawn) : drawn_(std::move(drawn)) {}
    Result<tui::Size> size() override { return tui::Size{80, 24}; }
    Result<void> write(std::string_view bytes) override {
        if (drawn_->broken) return fail(Error("Input/output error").context("Failed to write to the terminal"));
        drawn_->bytes += bytes;
        return {};
    }

private:
    std::shared_ptr<Drawn> drawn_;
};

class MainLoop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(keyboard_, O_CLOEXEC), 0);
        auto opened = term::EventReader::open(keyboard_[0]);
        ASSERT_TRUE(opened.has_value()) << opened.error().full_description();
        events_.emplace(std::move(*opened));
    }
    void TearDown() override {
        loop_.reset();
        events_.reset();
        for (int fd : keyboard_) {
            if (fd >= 0) ::close(fd);
        }
        if (diagnostics_ != nullptr) std::fclose(diagnostics_);
    }

    void type(std::string_view bytes) {
        ASSERT_EQ(::write(keyboard_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_keyboard() {
        ::close(keyboard_[1]);
        keyboard_[1] = -1;
    }

    // Real clients, their diagnostic lines kept off the test's output; each
    // one built is counted with what it was built from.
    ClientFactory counting_factory() {
        diagnostics_ = std::tmpfile();
        return [this](std::string base_url, std::string api_key) {
            built_.emplace_back(base_url, api_key);
            return api::ApiClient::create(std::move(base_url), std::move(api_key), {.diagnostics = diagnostics_});
        };
    }

    // The whole loop on the steady clock, as varnel runs it.
    std::expected<void, LoopError> run(App app, const ClientFactory& factory) {
        return run_app(terminal_, *events_, std::move(app), factory, failed_saves_);
    }

    // The loop driven a pass at a time: `start` it at the clock's time 0,
    // `step` the clock, make a `pass`.
    void start(App app, const ClientFactory& factory) {
        factory_ = factory;
        loop_.emplace(terminal_, *events_, std::move(app), factory_, failed_saves_, now_);
    }
    void step(Loop::Clock::duration by) { now_ += by; }
    // One pass at the clock's time, with the input the terminal has. Keys
    // typed for it are waited for: an Esc alone is a key only after the
    // decoder's short wait for the rest of a sequence. That wait is on the
    // steady clock, since the keys travel through a real terminal, while the
    // pass's own look at the input takes this clock's time, which starts at
    // the clock's epoch and so stays far behind: a look of the pass never
    // decides a cut sequence before its time.
    std::expected<bool, LoopError> pass() {
        const auto ready =
            term::wait_for_event(*events_, typed_ ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0));
        typed_ = false;
        if (!ready) return std::unexpected(LoopError{LoopError::Kind::Terminal, ready.error()});
        return run_pass(*loop_, *ready, [this] { return now_; });
    }
    // Types `bytes`, then makes the pass that takes them.
    std::expected<bool, LoopError> pass(std::string_view bytes) {
        type(bytes);
        typed_ = true;
        return pass();
    }
    [[nodiscard]] const App& app() const { return loop_->app(); }

    static App on_scanning(std::string url, std::string key) {
        App app;
        app.screen = Screen::Scanning;
        app.status = "connected";
        app.api_url = std::move(url);
        app.api_key = std::move(key);
        return app;
    }

    int keyboard_[2] = {-1, -1};
    std::optional<term::EventReader> events_;
    std::shared_ptr<Drawn> drawn_ = std::make_shared<Drawn>();
    tui::Terminal terminal_{std::make_unique<MemoryBackend>(drawn_), tui::Size{80, 24}};
    ClientFactory factory_;
    Loop::Clock::time_point now_{};
    bool typed_ = false;
    std::optional<Loop> loop_;
    std::FILE* diagnostics_ = nullptr;
    std::vector<std::pair<std::string, std::string>> built_;
    FailedSaves failed_saves_;
};

const ClientFactory NO_CLIENT = [](std::string, std::string) -> Result<api::ApiClient> {
    ADD_FAILURE() << "no client was to be built";
    return fail("unexpected");
};

TEST_F(MainLoop, EscOnTheUrlScreenEndsItAfterOneMoreFrame) {
    type("\x1b");
    const auto outcome = run(App{}, NO_CLIENT);
    EXPECT_TRUE(outcome.has_value());
    EXPECT_EQ(drawn_->frames(), 1u);
}

TEST_F(MainLoop, AClosedTerminalEndsItWithTheReadError) {
    close_keyboard();
    const auto outcome = run(App{}, NO_CLIENT);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, LoopError::Kind::Terminal);
    EXPECT_EQ(outcome.error().error.message(), "The terminal was closed");
    EXPECT_EQ(drawn_->frames(), 0u); // the pass was abandoned before its frame
}

TEST_F(MainLoop, AFailedDrawEndsItWithThatError) {
    drawn_->broken = true;
    const auto outcome = run(App{}, NO_CLIENT);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, LoopError::Kind::Terminal);
    EXPECT_EQ(outcome.error().error.full_description(),
              "Failed to write to the terminal\n\nCaused by:\n    Input/output error");
}

// The tick comes 250 ms after the start, not a millisecond sooner; it builds
// the client for the scan, and one that cannot be built ends the loop.
TEST_F(MainLoop, AClientThatCannotBeBuiltEndsItAsFatalAtTheTick) {
    std::vector<std::pair<std::string, std::string>> asked;
    const ClientFactory failing = [&](std::string base_url, std::string api_key) -> Result<api::ApiClient> {
        asked.emplace_back(std::move(base_url), std::move(api_key));
        return fail(Error("no TLS library").context("Failed to initialise libcurl"));
    };
    start(on_scanning("http://127.0.0.1:9/v1", "sk-k"), failing);
    EXPECT_EQ(loop_->until_tick(now_), 250ms);
    step(249ms);
    EXPECT_EQ(loop_->until_tick(now_), 1ms);
    ASSERT_EQ(pass(), false);
    EXPECT_TRUE(asked.empty()) << "built before the tick";
    EXPECT_EQ(drawn_->frames(), 1u);

    step(1ms);
    EXPECT_EQ(loop_->until_tick(now_), 0ms);
    const auto outcome = pass();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, LoopError::Kind::HttpClient);
    EXPECT_EQ(outcome.error().error.full_description(),
              "Failed to create HTTP client\n\nCaused by:\n    0: Failed to initialise libcurl\n    1: no TLS library");
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"http://127.0.0.1:9/v1", "sk-k"}}));
    EXPECT_EQ(drawn_->frames(), 1u);
}

// An idle screen is drawn once a tick, as run_app drives the loop: each wait
// lasts what until_tick says, read on a clock that seldom stands on a whole
// millisecond. A wait rounded down would end a fraction of a millisecond
// before the tick, and the pass after it would draw a frame with nothing new.
TEST_F(MainLoop, AnIdleScreenIsDrawnOnlyAtTheTick) {
    start(App{}, NO_CLIENT);
    ASSERT_EQ(pass(), false); // the first frame, at 0
    EXPECT_EQ(loop_->until_tick(now_ + 249500us), 1ms);

    // Each pass takes half a millisecond before the driver reads the clock
    // for its wait, so every wait starts between two milliseconds. A second
    // takes four ticks; ten passes bound a loop that keeps waking early.
    int passes = 0;
    while (now_ < Loop::Clock::time_point{1s} && passes < 10) {
        step(500us);
        step(loop_->until_tick(now_));
        ASSERT_EQ(pass(), false);
        ++passes;
    }
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(drawn_->frames(), 5u) << "a frame between two ticks";
}

// The tests' working folder, where Enter on the setup screens saves `.env`.
class InTempFolder {
public:
    InTempFolder() { std::filesystem::current_path(folder_.path()); }
    ~InTempFolder() { std::filesystem::current_path(previous_); }
    InTempFolder(const InTempFolder&) = delete;
    InTempFolder& operator=(const InTempFolder&) = delete;

private:
    std::filesystem::path previous_ = std::filesystem::current_path();
    testing_support::TempDir folder_;
};

TEST_F(MainLoop, EveryScanGetsANewClientAndRunsOnceFromTheTick) {
    const InTempFolder here;
    fake::FakeService service(fake::FakeService::Options{.api_key = "sk-right"});
    start(on_scanning(service.url(), "sk-wrong"), counting_factory());
    // The scan fails (wrong key) and is not tried again by the later ticks.
    for (int tick = 0; tick < 3; ++tick) {
        step(250ms);
        ASSERT_EQ(pass(), false);
    }
    const std::pair<std::string, std::string> client{service.url(), "sk-wrong"};
    EXPECT_EQ(built_, (std::vector{client}));
    EXPECT_NE(drawn_->bytes.find("Connection"), std::string::npos); // the failure was drawn

    // Esc drops the client; Enter twice starts a scan, which the next tick
    // runs with a new one; Esc twice leaves.
    ASSERT_EQ(pass("\x1b"), false);
    ASSERT_EQ(pass("\r"), false);
    ASSERT_EQ(pass("\r"), false);
    ASSERT_EQ(app().screen, Screen::Scanning);
    step(250ms);
    ASSERT_EQ(pass(), false);
    EXPECT_EQ(built_, (std::vector{client, client}));
    EXPECT_EQ(service.requests().size(), 2u); // one connection test per scan
    ASSERT_EQ(pass("\x1b"), false);
    EXPECT_EQ(pass("\x1b"), true);
}

// The scan waits for a frame that says "connecting"; meanwhile the
// connection test's lines scroll in the rows below the status line (9-23 of
// 24), starting on the help bar's top row; afterwards the whole screen
// scrolls again and the outcome is drawn at once on a cleared screen.
TEST_F(MainLoop, TheScanRunsBelowAFrameThatSaysConnecting) {
    fake::FakeService service;
    start(on_scanning(service.url(), "sk-k"), counting_factory());
    step(250ms);
    ASSERT_EQ(pass(), false);

    const std::string& bytes = drawn_->bytes;
    const std::size_t connecting = bytes.find("connecting");
    const std::size_t narrowed = bytes.find("\x1b[10;24r\x1b[22;1H");
    const std::size_t widened = bytes.find("\x1b[r", narrowed);
    const std::size_t outcome_frame = bytes.find("\x1b[2J", widened);
    ASSERT_NE(connecting, std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("connected"), std::string::npos) << "a frame before the tick";
    EXPECT_LT(connecting, narrowed);
    ASSERT_NE(narrowed, std::string::npos);
    ASSERT_NE(widened, std::string::npos);
    ASSERT_NE(outcome_frame, std::string::npos);
    EXPECT_NE(bytes.find("Available Models", outcome_frame), std::string::npos);
}

// A save that fails writes its warning where the frame is: the next frame
// redraws the whole screen (a clear first), so nothing of the warning or of
// what it scrolled stays garbled.
TEST_F(MainLoop, EverySaveIsFollowedByAWholeFrame) {
    const InTempFolder here;
    std::filesystem::create_directory(".env"); // every save fails
    App app;
    app.api_url = "u";
    start(app, NO_CLIENT);
    ASSERT_EQ(pass(), false);
    step(10ms);
    ASSERT_EQ(pass("\r"), false);

    const auto clears = [&] {
        std::size_t n = 0;
        for (auto at = drawn_->bytes.find("\x1b[2J"); at != std::string::npos; at = drawn_->bytes.find("\x1b[2J", at + 1)) ++n;
        return n;
    }();
    EXPECT_EQ(drawn_->frames(), 2u);
    EXPECT_EQ(clears, 2u); // the first frame, and the one after the save
    // Kept, to be written again once the screen is given back.
    EXPECT_EQ(failed_saves_.warnings,
              std::vector<std::string>{"Warning: Failed to save credentials to .env file: Is a directory\n"});
}

// Only key presses reach the screen: a terminal that reports repeats and
// releases (the kitty keyboard protocol), the mouse or the focus changes
// nothing by them.
TEST_F(MainLoop, OnlyKeyPressesReachTheScreen) {
    const struct {
        const char* name;
        std::string_view bytes;
    } cases[] = {
        {"release of a", "\x1b[97;1:3u"},
        {"repeat of a", "\x1b[97;1:2u"},
        {"release of Backspace", "\x1b[127;1:3u"},
        {"mouse click", "\x1b[<0;5;5M"},
        {"focus in", "\x1b[I"},
    };
    App on_url;
    on_url.api_url = "u";
    start(on_url, NO_CLIENT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pass(c.bytes), false);
        EXPECT_EQ(app().api_url, "u");
    }
    ASSERT_EQ(pass("a\x1b[97;1:3u"), false);
    EXPECT_EQ(app().api_url, "ua");
}

// Keys that arrive together, as a paste does, are all handled in order, and
// the screen ends as one frame per key would have left it.
TEST_F(MainLoop, APasteIsHandledWholeWithoutAFramePerKey) {
    std::string pasted;
    for (int i = 0; i < 2000; ++i) pasted += static_cast<char>('a' + i % 26);
    start(App{}, NO_CLIENT);
    ASSERT_EQ(pass(pasted), false);
    while (term::wait_for_event(*events_, std::chrono::milliseconds(0)).value_or(false)) ASSERT_EQ(pass(), false);

    EXPECT_EQ(app().api_url, pasted);
    EXPECT_LT(drawn_->frames(), 3u) << "a frame per key";
    // The box shows the first 74 characters of what was typed.
    EXPECT_NE(drawn_->bytes.find(pasted.substr(0, 20)), std::string::npos);
}

// Input that never pauses holds the frame back for less than a tick: with
// more input waiting, a pass draws only once 250 ms have passed since the
// last frame.
TEST_F(MainLoop, InputThatNeverPausesGetsAFramePerTick) {
    start(App{}, NO_CLIENT);
    ASSERT_EQ(pass(), false); // the first frame, at 0
    ASSERT_EQ(drawn_->frames(), 1u);
    // More than one read takes (4 KiB each), so input waits after each pass.
    type(std::string(12 * 1024, 'a'));
    typed_ = true;
    step(249ms);
    ASSERT_EQ(pass(), false);
    EXPECT_EQ(drawn_->frames(), 1u) << "drawn while input waits, before the tick";
    step(1ms);
    ASSERT_EQ(pass(), false);
    EXPECT_EQ(drawn_->frames(), 2u) << "no frame a tick after the last";
    // Once the input pauses, the pass that took its last key draws.
    while (term::wait_for_event(*events_, std::chrono::milliseconds(0)).value_or(false)) ASSERT_EQ(pass(), false);
    EXPECT_EQ(drawn_->frames(), 3u);
}

// Lines that arrive in one read, two pasted at once, go out one at a time,
// and each reply is drawn before the next line is sent.
TEST_F(MainLoop, EachLineOfAPasteIsAnsweredOnScreenBeforeTheNextGoesOut) {
    fake::FakeService service;
    start(on_scanning(service.url(), "sk-k"), counting_factory());
    step(250ms);
    ASSERT_EQ(pass(), false); // the scan's list
    ASSERT_EQ(pass("\r"), false); // the chat
    ASSERT_EQ(pass("first\rsecond\r"), false);
    ASSERT_EQ(pass(), false); // what the first pass left

    // The reply to the first line is drawn, and a later frame shows the second.
    const std::string& bytes = drawn_->bytes;
    const std::size_t first = bytes.find("Echo: first");
    ASSERT_NE(first, std::string::npos) << "the first reply was never drawn";
    const std::size_t next_frame = bytes.find(term::BEGIN_UPDATE, first);
    ASSERT_NE(next_frame, std::string::npos);
    EXPECT_NE(bytes.find("second", next_frame), std::string::npos);
    // One request per line, the second with the first's reply.
    std::vector<std::string> chats;
    for (const auto& request : service.requests()) {
        if (request.path.ends_with("/chat/completions")) chats.push_back(request.body);
    }
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].find("second"), std::string::npos);
    EXPECT_NE(chats[1].find("Echo: first"), std::string::npos);
}

} // namespace
} // namespace varnel
