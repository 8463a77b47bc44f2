// Saving the credentials into a `.env` near the 1 MiB limit: the file is read,
// split into its entries, merged with the new block and written back. Each
// run starts from the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "dotenv/dotenv.h"
#include "dotenv/file_replace.h"
#include "support/temp_dir.h"

namespace {

// Room for the block the save adds, which must keep the file under the limit.
constexpr std::size_t SIZE = varnel::dotenv::MAX_FILE_SIZE - 4096;

std::string blank_lines() { return std::string(SIZE, '\n'); }

// "V00000=012345678\n", as in the load's benchmark, up to SIZE.
std::string short_variables() {
    std::string text;
    text.reserve(SIZE);
    char line[32];
    for (int i = 0; text.size() + 17 <= SIZE; ++i) {
        std::snprintf(line, sizeof line, "V%05d=012345678\n", i % 100'000);
        text += line;
    }
    return text;
}

std::string one_long_line() { return "LONG=" + std::string(SIZE - 6, 'a') + "\n"; }

// "Q00000=\"open\n": quotes left open, each of which could run to the end.
std::string open_quotes() {
    std::string text;
    text.reserve(SIZE);
    char line[32];
    for (int i = 0; text.size() + 13 <= SIZE; ++i) {
        std::snprintf(line, sizeof line, "Q%05d=\"open\n", i % 100'000);
        text += line;
    }
    return text;
}

void save_into(benchmark::State& state, const std::string& text) {
    const varnel::testing_support::TempDir folder;
    for (auto _ : state) {
        state.PauseTiming();
        folder.write(".env", text);
        state.ResumeTiming();
        const varnel::Result<void> saved =
            varnel::dotenv::write_credentials(folder.path(), "https://api.example.com/v1", "sk-abc123");
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SaveIntoBlankLines(benchmark::State& state) { save_into(state, blank_lines()); }
void BM_SaveIntoShortVariables(benchmark::State& state) { save_into(state, short_variables()); }
void BM_SaveIntoOneLongLine(benchmark::State& state) { save_into(state, one_long_line()); }
void BM_SaveIntoOpenQuotes(benchmark::State& state) { save_into(state, open_quotes()); }

BENCHMARK(BM_SaveIntoBlankLines)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveIntoShortVariables)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveIntoOneLongLine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveIntoOpenQuotes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
