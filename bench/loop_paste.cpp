// The main loop's own work for a paste, without a terminal in between: a
// pipe holds N characters, closed behind them, and run_app takes them on the
// chat screen and draws into memory until the end of the pipe ends it.
// Reported: the time per run and per character; "keys:0" is the run with no
// key at all (its first frame), to set the rest against. "bracketed:1"
// sends the characters as a bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~),
// which is one event of text instead of a key per character.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "run/run.h"

namespace {

using namespace varnel;

class MemoryBackend final : public tui::Backend {
public:
    Result<tui::Size> size() override { return tui::Size{80, 24}; }
    Result<void> write(std::string_view bytes) override {
        written += bytes.size();
        return {};
    }
    std::size_t written = 0;
};

App chat_app() {
    App app;
    app.screen = Screen::Chat;
    app.selected_model = "vendor/model-3-instruct";
    app.messages = {{"user", "hi"}, {"assistant", "Echo: hi"}};
    return app;
}

void BM_LoopPaste(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::string keys;
    for (std::size_t i = 0; keys.size() < length; ++i) keys += static_cast<char>('a' + i % 26);
    if (state.range(1) != 0) keys = "\x1b[200~" + keys + "\x1b[201~";
    const ClientFactory no_client = [](std::string, std::string) -> Result<api::ApiClient> { return fail("none"); };
    for (auto _ : state) {
        state.PauseTiming();
        int keyboard[2];
        if (::pipe2(keyboard, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
        if (::fcntl(keyboard[1], F_SETPIPE_SZ, 1 << 20) < 0 ||
            ::write(keyboard[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            return state.SkipWithError("the keys do not fit in the pipe");
        }
        ::close(keyboard[1]);
        auto events = term::EventReader::open(keyboard[0]);
        if (!events) return state.SkipWithError("no event reader");
        tui::Terminal terminal(std::make_unique<MemoryBackend>(), tui::Size{80, 24});
        FailedSaves failed_saves;
        state.ResumeTiming();

        const auto outcome = run_app(terminal, *events, chat_app(), no_client, failed_saves);

        state.PauseTiming();
        if (outcome || outcome.error().kind != LoopError::Kind::Terminal) {
            return state.SkipWithError("the loop did not end at the end of the keys");
        }
        ::close(keyboard[0]);
        state.ResumeTiming();
    }
    if (length > 0) {
        state.counters["per_char"] = benchmark::Counter(static_cast<double>(length),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    }
}

BENCHMARK(BM_LoopPaste)
    ->ArgNames({"keys", "bracketed"})
    ->ArgsProduct({{0, 10'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
