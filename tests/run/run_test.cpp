// The main loop over a pipe for the keyboard and a terminal in memory: how
// each of its ways out is reported, and when the tick builds a client and
// scans.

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
#include <thread>
#include <utility>
#include <vector>

#include "run/run.h"
#include "support/fake_service.h"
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
        if (typist_.joinable()) typist_.join();
        events_.reset();
        for (int fd : keyboard_) {
            if (fd >= 0) ::close(fd);
        }
        if (diagnostics_ != nullptr) std::fclose(diagnostics_);
    }

    void type(std::string_view bytes) {
        ASSERT_EQ(::write(keyboard_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Keys typed later, each after its pause, while the loop runs.
    void type_later(std::vector<std::pair<std::chrono::milliseconds, std::string>> keys) {
        typist_ = std::thread([this, keys = std::move(keys)] {
            for (const auto& [pause, bytes] : keys) {
                std::this_thread::sleep_for(pause);
                (void)!::write(keyboard_[1], bytes.data(), bytes.size());
            }
        });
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

    std::expected<void, LoopError> run(App app, const ClientFactory& factory) {
        tui::Terminal terminal(std::make_unique<MemoryBackend>(drawn_), tui::Size{80, 24});
        return run_app(terminal, *events_, std::move(app), factory, failed_saves_);
    }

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
    std::thread typist_;
    std::shared_ptr<Drawn> drawn_ = std::make_shared<Drawn>();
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

TEST_F(MainLoop, AClientThatCannotBeBuiltEndsItAsFatal) {
    std::vector<std::pair<std::string, std::string>> asked;
    const ClientFactory failing = [&](std::string base_url, std::string api_key) -> Result<api::ApiClient> {
        asked.emplace_back(std::move(base_url), std::move(api_key));
        return fail(Error("no TLS library").context("Failed to initialise libcurl"));
    };
    const auto outcome = run(on_scanning("http://127.0.0.1:9/v1", "sk-k"), failing);

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, LoopError::Kind::HttpClient);
    EXPECT_EQ(outcome.error().error.full_description(),
              "Failed to create HTTP client\n\nCaused by:\n    0: Failed to initialise libcurl\n    1: no TLS library");
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"http://127.0.0.1:9/v1", "sk-k"}}));
    EXPECT_EQ(drawn_->frames(), 0u);
}

// Runs the test in a temporary working directory, where Enter on the setup
// screens saves `.env`. Each test runs in its own process under ctest.
class InTempDirectory {
public:
    InTempDirectory() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnel-loop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        std::filesystem::current_path(folder_);
    }
    ~InTempDirectory() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }
    InTempDirectory(const InTempDirectory&) = delete;
    InTempDirectory& operator=(const InTempDirectory&) = delete;

private:
    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

TEST_F(MainLoop, EveryScanGetsANewClientAndRunsOnceFromTheTick) {
    const InTempDirectory here;
    fake::FakeService service(fake::FakeService::Options{.api_key = "sk-right"});
    // The scan fails (wrong key) and is not tried again by the later ticks;
    // Esc drops the client, Enter twice starts a scan with a new one, then
    // Esc twice leaves.
    type_later({{900ms, "\x1b"}, {150ms, "\r"}, {150ms, "\r"}, {900ms, "\x1b"}, {150ms, "\x1b"}});
    const auto outcome = run(on_scanning(service.url(), "sk-wrong"), counting_factory());

    EXPECT_TRUE(outcome.has_value());
    const std::pair<std::string, std::string> client{service.url(), "sk-wrong"};
    EXPECT_EQ(built_, (std::vector{client, client}));
    EXPECT_EQ(service.requests().size(), 2u); // one connection test per scan
    EXPECT_NE(drawn_->bytes.find("Connection"), std::string::npos); // the failure was drawn
}

// The scan waits for a frame that says "connecting"; meanwhile the
// connection test's lines scroll in the rows below the status line (9-23 of
// 24), starting on the help bar's top row; afterwards the whole screen
// scrolls again and the outcome is drawn at once on a cleared screen.
TEST_F(MainLoop, TheScanRunsBelowAFrameThatSaysConnecting) {
    fake::FakeService service;
    type_later({{600ms, "\x1b"}, {100ms, "\x1b"}});
    const auto outcome = run(on_scanning(service.url(), "sk-k"), counting_factory());

    ASSERT_TRUE(outcome.has_value());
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
    const InTempDirectory here;
    std::filesystem::create_directory(".env"); // every save fails
    App app;
    app.api_url = "u";
    type_later({{400ms, "\r"}, {100ms, "\x1b"}, {100ms, "\x1b"}}); // after the first frame
    const auto outcome = run(app, NO_CLIENT);

    ASSERT_TRUE(outcome.has_value());
    const auto clears = [&] {
        std::size_t n = 0;
        for (auto at = drawn_->bytes.find("\x1b[2J"); at != std::string::npos; at = drawn_->bytes.find("\x1b[2J", at + 1)) ++n;
        return n;
    }();
    EXPECT_EQ(clears, 2u); // the first frame, and the one after the save
    // Kept, to be written again once the screen is given back.
    EXPECT_EQ(failed_saves_.warnings,
              std::vector<std::string>{"Warning: Failed to save credentials to .env file: Is a directory\n"});
}

// Keys that arrive together, as a paste does, are all handled in order, and
// the screen ends as one frame per key would have left it.
TEST_F(MainLoop, APasteIsHandledWholeWithoutAFramePerKey) {
    App app;
    std::string pasted;
    for (int i = 0; i < 2000; ++i) pasted += static_cast<char>('a' + i % 26);
    type(pasted);
    type_later({{400ms, "\x1b"}});
    const auto outcome = run(app, NO_CLIENT);

    ASSERT_TRUE(outcome.has_value());
    EXPECT_LT(drawn_->frames(), 40u) << "a frame per key";
    // The box shows the first 74 characters of what was typed.
    EXPECT_NE(drawn_->bytes.find(pasted.substr(0, 20)), std::string::npos);
}

// Lines that arrive in one read, two pasted at once, go out one at a time,
// and each reply is drawn before the next line is sent.
TEST_F(MainLoop, EachLineOfAPasteIsAnsweredOnScreenBeforeTheNextGoesOut) {
    fake::FakeService service;
    // The scan's list, Enter for the chat, the two lines, then Esc.
    type_later({{700ms, "\r"}, {300ms, "first\rsecond\r"}, {700ms, "\x1b"}});
    const auto outcome = run(on_scanning(service.url(), "sk-k"), counting_factory());

    ASSERT_TRUE(outcome.has_value());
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
