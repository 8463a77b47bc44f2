// Loading a `.env` at start-up: a file near the 1 MiB limit, of 60,000 short
// variables, none of them in the environment yet. Each run starts from the
// environment the program was given.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dotenv/dotenv.h"
#include "support/temp_dir.h"

namespace {

constexpr int VARIABLES = 60'000;

// "V00000=012345678\n": 17 bytes a line, 1,020,000 bytes in all.
std::string many_short_variables() {
    std::string text;
    text.reserve(VARIABLES * 17);
    char line[32];
    for (int i = 0; i < VARIABLES; ++i) {
        std::snprintf(line, sizeof line, "V%05d=012345678\n", i);
        text += line;
    }
    return text;
}

void load_dotenv_bench(benchmark::State& state) {
    const varnel::testing_support::TempDir folder;
    const std::string text = many_short_variables();
    folder.write(".env", text);
    char** const given = environ;
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnel::dotenv::load_dotenv(folder.path()));
        state.PauseTiming();
        environ = given; // the variables set are left behind, as at start-up
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["variables"] = VARIABLES;
}
// Before loading became linear, one run took tens of seconds.
BENCHMARK(load_dotenv_bench)->Name("BM_LoadDotenv60000Variables")->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
