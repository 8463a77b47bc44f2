// The real varnel in a pseudo-terminal against the fake service on loopback:
// from Enter on the chat screen to the frame that shows the reply, exchange
// after exchange, and the memory of the process after all of them.
//
// Each exchange sends the whole conversation, so the later ones carry more:
// the figures are for a conversation that grows to 2,000 messages.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/fake_service.h"

namespace {

using namespace varnel::e2e;
using Clock = std::chrono::steady_clock;

// A field of /proc/<pid>/status, in kB.
double status_kb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1);
    }
    return 0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_ChatEnterToReplyFrame(benchmark::State& state) {
    varnel::fake::FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-bench"));
    if (!confirm_setup(varnel) || !open_chat(varnel)) {
        state.SkipWithError("the chat screen did not come");
        return;
    }
    const double rss_before = status_kb(varnel.pid(), "VmRSS");

    std::vector<double> latencies;
    std::size_t exchange = 0;
    for (auto _ : state) {
        const std::string line = std::to_string(++exchange) + "q";
        varnel.send(line);
        // The line stands in the message box before Enter is pressed.
        if (!varnel.wait_for([&](const Screen& s) { return s.text(3, 17, static_cast<int>(line.size())) == line; })) {
            state.SkipWithError("the typed line did not show");
            return;
        }
        std::string reply = "ASSISTANT: Echo: ";
        reply += line;
        reply += ' '; // and nothing more
        const auto sent = Clock::now();
        varnel.send(keys::ENTER);
        Clock::time_point shown;
        const bool ok = varnel.wait_for([&](const Screen& s) {
            shown = s.at;
            return s.text(3, 3, static_cast<int>(reply.size())) == reply;
        });
        if (!ok) {
            state.SkipWithError(("no reply to " + line).c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(shown - sent).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
    }

    // The first hundred carry short conversations, the last hundred long ones.
    const auto tenth = static_cast<std::ptrdiff_t>(latencies.size() / 10);
    state.counters["median_first_tenth_us"] = percentile({latencies.begin(), latencies.begin() + tenth}, 0.5) * 1e6;
    state.counters["median_last_tenth_us"] = percentile({latencies.end() - tenth, latencies.end()}, 0.5) * 1e6;
    state.counters["median_us"] = percentile(latencies, 0.5) * 1e6;
    state.counters["p90_us"] = percentile(latencies, 0.9) * 1e6;
    state.counters["max_us"] = percentile(latencies, 1.0) * 1e6;
    state.counters["VmRSS_before_kB"] = rss_before;
    state.counters["VmRSS_after_kB"] = status_kb(varnel.pid(), "VmRSS");
    state.counters["VmHWM_after_kB"] = status_kb(varnel.pid(), "VmHWM");
    varnel.send(keys::ESC);
    varnel.wait_exit();
}
BENCHMARK(BM_ChatEnterToReplyFrame)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
