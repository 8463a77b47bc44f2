// Pasting into the real varnel in a pseudo-terminal: N characters sent as
// fast as the terminal takes them, then Enter, timed until the screen shows
// that Enter was handled (so every character before it was too). Reported:
// the time, characters per second, and the bytes varnel wrote meanwhile.
//
// On the URL screen Enter moves to the key screen; on the chat screen it
// sends the line and the reply's frame ends the timing (the request with the
// whole conversation, which grows by the paste each time, and the reply).
//
// BM_PasteAgainstRawReader sets the paste alone against the least a program
// can do with it: a raw-mode reader (this program, started with RAW_READER)
// that reads the bytes and answers once Enter is among them, in a
// pseudo-terminal of its own. Varnel gets the same characters on the chat
// screen, ended by Up instead of Enter: Up scrolls the conversation, so
// the frame that shows its new title is varnel's answer, and no service is
// waited on. The two take turns in each iteration, so that both see the same
// machine; `ratio` is varnel's median time over the raw reader's, and
// `cpu_ratio` the same for the CPU time each process had meanwhile. With
// "bracketed:1" both get the characters as a bracketed paste
// (ESC [ 200 ~ ... ESC [ 201 ~), which varnel takes as one event of text.

#include <benchmark/benchmark.h>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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

// From the key screen after a paste of `length` characters back to an empty
// URL, untimed; the failure, if any. Esc goes alone: ESC before another key
// in one read is Alt with that key.
const char* back_to_an_empty_url(Varnel& varnel, std::size_t length) {
    varnel.send(keys::ESC);
    if (!varnel.wait_for_text(URL_SCREEN)) return "no URL screen after Esc";
    varnel.send(backspaces(length));
    const auto cleared = [](const Screen& s) { return s.contains(URL_SCREEN) && s.text(3, 6, 10) == "          "; };
    if (!varnel.wait_for(cleared, std::chrono::seconds(60))) return "the URL was not cleared";
    return nullptr;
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
        if (const char* failed = back_to_an_empty_url(varnel, length)) return state.SkipWithError(failed);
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

constexpr std::string_view RAW_READER = "--raw-reader";
constexpr std::string_view RAW_READER_READY = "raw reader ready";
constexpr std::string_view RAW_READER_DONE = "<enter>";

// The raw reader: standard input in raw mode, read as it comes; each read
// that holds an Enter is answered, as a program would answer the line.
int raw_reader() {
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return 1;
    ::cfmakeraw(&mode);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return 1;
    if (::write(STDOUT_FILENO, RAW_READER_READY.data(), RAW_READER_READY.size()) < 0) return 1;
    char buffer[4096];
    for (ssize_t count; (count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
        if (std::string_view(buffer, static_cast<std::size_t>(count)).contains('\r') &&
            ::write(STDOUT_FILENO, RAW_READER_DONE.data(), RAW_READER_DONE.size()) < 0) {
            return 1;
        }
    }
    return 0;
}

// How many times the raw reader has answered.
std::size_t answers(std::string_view output) {
    std::size_t count = 0;
    for (std::size_t at = output.find(RAW_READER_DONE); at != std::string_view::npos;
         at = output.find(RAW_READER_DONE, at + 1)) {
        ++count;
    }
    return count;
}

// The CPU time a process has had so far, from /proc/<pid>/schedstat: on a
// busy machine the wall time is mostly waiting for a turn, the CPU time not.
double cpu_seconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    return nanoseconds / 1e9;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_PasteAgainstRawReader(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const bool bracketed = state.range(1) != 0;
    const auto as_pasted = [&](std::string_view key) {
        const std::string characters = pasted_text(length);
        return (bracketed ? "\x1b[200~" + characters + "\x1b[201~" : characters) + std::string(key);
    };
    const std::string text = as_pasted(keys::ENTER);
    Options raw_options;
    raw_options.command = {std::filesystem::read_symlink("/proc/self/exe").string(), std::string(RAW_READER)};
    Varnel raw(raw_options);
    if (!raw.wait_for_output([](std::string_view out) { return out.contains(RAW_READER_READY); })) {
        return state.SkipWithError("no raw reader");
    }
    // The chat screen with two messages, scrolled to the reply: Up then
    // shows "(1/2", Down "(2/2" again.
    varnel::fake::FakeService service;
    Varnel varnel(base_options().set("API_URL", service.url()).set("API_KEY", "sk-bench"));
    if (!confirm_setup(varnel) || !open_chat(varnel)) return state.SkipWithError("no chat screen");
    varnel.send("hi" + std::string(keys::ENTER));
    if (!varnel.wait_for_text("Conversation (2/2")) return state.SkipWithError("no reply");
    const std::string pasted = as_pasted(keys::UP);
    std::vector<double> varnel_seconds;
    std::vector<double> raw_seconds;
    std::vector<double> varnel_cpu;
    std::vector<double> raw_cpu;
    for (auto _ : state) {
        double cpu_start = cpu_seconds(raw.pid());
        auto start = Clock::now();
        raw.send(text);
        const std::size_t answered = raw_seconds.size();
        if (!raw.wait_for_output([&](std::string_view out) { return answers(out) > answered; },
                                 std::chrono::seconds(60))) {
            return state.SkipWithError("the raw reader did not answer");
        }
        raw_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        raw_cpu.push_back(cpu_seconds(raw.pid()) - cpu_start);

        cpu_start = cpu_seconds(varnel.pid());
        start = Clock::now();
        varnel.send(pasted);
        if (!varnel.wait_for_text("Conversation (1/2", std::chrono::seconds(60))) {
            return state.SkipWithError("Up was not shown");
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        varnel_seconds.push_back(elapsed);
        varnel_cpu.push_back(cpu_seconds(varnel.pid()) - cpu_start);

        // Untimed: the input emptied and the conversation scrolled back.
        varnel.send(backspaces(length) + std::string(keys::DOWN));
        if (!varnel.wait_for_text("Conversation (2/2", std::chrono::seconds(60))) {
            return state.SkipWithError("Down was not shown");
        }
    }
    // Medians: on a shared machine a few turns are held up by others.
    state.counters["varnel_ms"] = median(varnel_seconds) * 1000;
    state.counters["raw_reader_ms"] = median(raw_seconds) * 1000;
    state.counters["ratio"] = median(varnel_seconds) / median(raw_seconds);
    state.counters["varnel_cpu_ms"] = median(varnel_cpu) * 1000;
    state.counters["raw_reader_cpu_ms"] = median(raw_cpu) * 1000;
    state.counters["cpu_ratio"] = median(varnel_cpu) / median(raw_cpu);
}

BENCHMARK(BM_PasteIntoUrl)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteIntoChat)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteAgainstRawReader)
    ->ArgNames({"chars", "bracketed"})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == RAW_READER) return raw_reader();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
