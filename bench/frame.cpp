// The cost of one frame: draw_ui into a fresh buffer, then the bytes that
// bring the terminal from the previous frame to it.
//
// "redraw" diffs against a blank screen (every cell is sent, as after a
// resize); "unchanged" diffs against the same frame drawn before (a tick with
// nothing new, the common case). The list benchmarks show the last five of 5
// and of 100,000 models or messages: the two must cost the same. The
// one-message benchmarks put one message on the Chat screen: 60 bytes,
// 64 KiB (enough to fill the box) and 48 MiB of words, the last two costing
// the same, and 48 MiB of line feeds, which are never drawn: the most a frame
// reads of one message.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tui/buffer.h"
#include "tui/terminal.h"
#include "ui/screens.h"

namespace {

using varnel::App;
using varnel::Screen;

App sample_app(Screen screen, std::size_t count) {
    App app;
    app.screen = screen;
    app.api_url = std::string(varnel::DEFAULT_API_URL);
    app.api_key = "sk-" + std::string(48, 'k');
    app.status = "Connection failed - Check API key and URL";
    app.progress = 50;
    app.models.reserve(count);
    for (std::size_t i = 0; i < count; ++i) app.models.push_back("vendor/model-" + std::to_string(i) + "-instruct");
    app.model_cursor = {.selected_index = count - 3, .scroll = count - 5};
    app.selected_model = "vendor/model-3-instruct";
    app.messages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string content = "Message " + std::to_string(i) + ":";
        for (int word = 0; word < 30; ++word) content += " lorem ipsum";
        app.messages.push_back({i % 2 == 0 ? "user" : "assistant", content});
    }
    app.chat_scroll.first = count - 5;
    app.input = "a line being typed";
    return app;
}

// The Chat screen with one message of `bytes` bytes of `unit` repeated.
App one_message_app(std::size_t bytes, std::string_view unit) {
    App app;
    app.screen = Screen::Chat;
    app.selected_model = "vendor/model-3-instruct";
    std::string content;
    content.reserve(bytes);
    while (content.size() < bytes) content += unit;
    content.resize(bytes);
    app.messages.push_back({"assistant", std::move(content)});
    app.input = "a line being typed";
    return app;
}

void one_message_frame(benchmark::State& state, std::uint16_t width, std::uint16_t height, std::size_t bytes,
                       std::string_view unit) {
    const App app = one_message_app(bytes, unit);
    const varnel::tui::Rect area{0, 0, width, height};
    varnel::tui::Buffer previous(area);
    varnel::tui::Frame previous_frame(previous);
    varnel::draw_ui(previous_frame, app);
    varnel::tui::Buffer next(area);
    for (auto _ : state) {
        next.reset();
        varnel::tui::Frame frame(next);
        varnel::draw_ui(frame, app);
        const std::string output = varnel::tui::diff(previous, next);
        benchmark::DoNotOptimize(output.data());
    }
}

constexpr std::string_view WORDS = "lorem ipsum dolor sit amet ";

enum class Previous { Blank, SameFrame };

void frame(benchmark::State& state, Screen screen, std::uint16_t width, std::uint16_t height, std::size_t count,
           Previous previous_kind) {
    const App app = sample_app(screen, count);
    const varnel::tui::Rect area{0, 0, width, height};
    varnel::tui::Buffer previous(area);
    if (previous_kind == Previous::SameFrame) {
        varnel::tui::Frame frame(previous);
        varnel::draw_ui(frame, app);
    }
    varnel::tui::Buffer next(area);
    std::size_t bytes = 0;
    for (auto _ : state) {
        next.reset();
        varnel::tui::Frame frame(next);
        varnel::draw_ui(frame, app);
        const std::string output = varnel::tui::diff(previous, next);
        bytes = output.size();
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void register_frame(Screen screen, std::uint16_t width, std::uint16_t height, std::size_t count, Previous previous) {
    std::string name = "frame/" + std::string(name_of(screen)) + "/" + std::to_string(width) + "x" +
                       std::to_string(height) + (previous == Previous::Blank ? "/redraw" : "/unchanged");
    if (screen == Screen::ModelSelect || screen == Screen::Chat) name += "/items:" + std::to_string(count);
    benchmark::RegisterBenchmark(name.c_str(), frame, screen, width, height, count, previous);
}

} // namespace

int main(int argc, char** argv) {
    for (const Previous previous : {Previous::Blank, Previous::SameFrame}) {
        for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {300, 100}}) {
            for (const Screen screen : {Screen::UrlInput, Screen::ApiKeyInput, Screen::Scanning}) {
                register_frame(screen, width, height, 5, previous);
            }
            for (const Screen screen : {Screen::ModelSelect, Screen::Chat}) {
                for (const std::size_t count : {std::size_t{5}, std::size_t{100'000}}) {
                    register_frame(screen, width, height, count, previous);
                }
            }
        }
    }
    for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {300, 100}}) {
        const struct {
            const char* label;
            std::size_t bytes;
            std::string_view unit;
        } messages[] = {{"60B", 60, WORDS},
                        {"64KiB", 64u << 10, WORDS},
                        {"48MiB", 48u << 20, WORDS},
                        {"48MiB_line_feeds", 48u << 20, "\n"}};
        for (const auto& m : messages) {
            const std::string name = "frame/Chat/" + std::to_string(width) + "x" + std::to_string(height) +
                                     "/unchanged/one_message:" + m.label;
            benchmark::RegisterBenchmark(name.c_str(), one_message_frame, width, height, m.bytes, m.unit);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
