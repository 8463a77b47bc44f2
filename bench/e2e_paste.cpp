// Pasting into the real varnel in a pseudo-terminal: N characters sent as
// fast as the terminal takes them, then Enter, timed until the screen shows
// that Enter was handled (so every character before it was too). Reported:
// the time, characters per second, and the bytes varnel wrote meanwhile.
//
// On the URL screen Enter moves to the key screen; on the chat screen it
// sends the line and the reply's frame ends the timing (a loopback round trip
// of about 0.2 ms is included).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/fake_service.h"

namespace {

using namespace varnel::e2e;
using Clock = std::chrono::steady_clock;

std::string pasted_text(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// VARNEL_BINARY in the environment names another varnel to measure, an
// older build for a before-and-after comparison.
Options base_options() {
    Options options;
    if (const char* binary = std::getenv("VARNEL_BINARY"); binary != nullptr && *binary != '\0') options.binary = binary;
    return options;
}

void report(benchmark::State& state, double seconds_total, double bytes_total, std::size_t length) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["chars_per_s"] = static_cast<double>(length) * runs / seconds_total;
    state.counters["bytes_written"] = bytes_total / runs;
}

void BM_PasteIntoUrl(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string text = pasted_text(length);
    Varnel varnel(base_options().set("API_URL", "").set("API_KEY", "k"));
    if (!varnel.wait_for_text(URL_SCREEN)) return state.SkipWithError("no URL screen");
    double seconds = 0;
    double bytes = 0;
    for (auto _ : state) {
        const std::size_t written = varnel.output().size();
        const auto start = Clock::now();
        varnel.send(text + std::string(keys::ENTER));
        if (!varnel.wait_for_text(KEY_SCREEN, std::chrono::seconds(60))) return state.SkipWithError("no key screen");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        bytes += static_cast<double>(varnel.output().size() - written);
        // Back to an empty URL, untimed. Esc goes alone: ESC before another
        // key in one read is Alt with that key.
        varnel.send(keys::ESC);
        if (!varnel.wait_for_text(URL_SCREEN)) return state.SkipWithError("no URL screen after Esc");
        varnel.send(backspaces(length));
        if (!varnel.wait_for([](const Screen& s) { return s.contains(URL_SCREEN) && s.text(3, 6, 10) == "          "; },
                             std::chrono::seconds(60))) {
            return state.SkipWithError("the URL was not cleared");
        }
    }
    report(state, seconds, bytes, length);
}

void BM_PasteIntoChat(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string text = pasted_text(length);
    varnel::fake::FakeService service;
    Varnel varnel(base_options().set("API_URL", service.url()).set("API_KEY", "sk-bench"));
    if (!confirm_setup(varnel) || !open_chat(varnel)) return state.SkipWithError("no chat screen");
    double seconds = 0;
    double bytes = 0;
    std::size_t messages = 0;
    for (auto _ : state) {
        messages += 2;
        const std::string title = "Conversation (" + std::to_string(messages) + "/" + std::to_string(messages);
        const std::size_t written = varnel.output().size();
        const auto start = Clock::now();
        varnel.send(text + std::string(keys::ENTER));
        if (!varnel.wait_for_text(title, std::chrono::seconds(60))) return state.SkipWithError("no reply");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        bytes += static_cast<double>(varnel.output().size() - written);
    }
    report(state, seconds, bytes, length);
}

BENCHMARK(BM_PasteIntoUrl)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteIntoChat)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
