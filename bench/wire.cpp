// Writing a chat request and reading a model list, the two bodies whose size
// grows with use: the conversation is sent whole with every message, and some
// services list thousands of models.
#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/model_list.h"
#include "api/wire.h"

namespace {

using namespace varnel::api;

// A conversation of `count` messages of 40 to 1,000 bytes of prose with the
// odd line feed, quotation mark, non-ASCII letter and tab.
ChatRequest conversation(std::size_t count) {
    static const std::string prose =
        "The quick brown fox jumps over the lazy dog, then asks \"why?\" and stops.\n"
        "Übung macht den Meister; c'est la vie — 日本語のテキストも少し。\tEnd of paragraph.\n";
    ChatRequest request{.model = "gpt-4o-mini", .messages = {}, .max_tokens = 1000, .temperature = 0.7F};
    request.messages.reserve(count);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525 + 1013904223;
        std::string content;
        for (std::size_t length = 40 + seed % 960; content.size() < length;) {
            content.append(prose, 0, std::min(prose.size(), length - content.size()));
        }
        request.messages.push_back({i % 2 == 0 ? "user" : "assistant", std::move(content)});
    }
    return request;
}

void write_chat_request_bench(benchmark::State& state) {
    const ChatRequest request = conversation(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = write_chat_request(request);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(write_chat_request_bench)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The limit: copying the finished body's bytes.
void copy_body_bench(benchmark::State& state) {
    const std::string body = write_chat_request(conversation(static_cast<std::size_t>(state.range(0))));
    std::vector<char> target(body.size());
    for (auto _ : state) {
        std::memcpy(target.data(), body.data(), body.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(copy_body_bench)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The same copy into a new string each time, as the writer must make one.
void copy_body_new_string_bench(benchmark::State& state) {
    const std::string body = write_chat_request(conversation(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        std::string copy(body);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(copy_body_new_string_bench)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

std::string model_list(std::size_t count) {
    std::string body = R"({"object":"list","data":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) body += ',';
        body += R"({"id":"provider-)" + std::to_string(i % 97) + "/model-" + std::to_string(i) +
                R"(-instruct","object":"model","created":)" + std::to_string(1700000000 + i * 3617) +
                R"(,"owned_by":"organization-owner"})";
    }
    return body + "]}";
}

void read_model_list_bench(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string body = model_list(count);
    for (auto _ : state) {
        auto list = read_model_list(body);
        if (!list || list->data.size() != count) state.SkipWithError("the list did not read");
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(read_model_list_bench)->Arg(10'000)->Unit(benchmark::kMillisecond);

// What the listing does: the ids alone by the strict rules, or, for an entry
// the strict rules refuse (no `owned_by` here), the lenient reading.
void read_model_ids_bench(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool lenient = state.range(1) != 0;
    std::string body = model_list(count);
    if (lenient) {
        for (std::size_t at = 0; (at = body.find(R"(,"owned_by":"organization-owner")", at)) != std::string::npos;) {
            body.erase(at, std::strlen(R"(,"owned_by":"organization-owner")"));
        }
    }
    for (auto _ : state) {
        auto ids = lenient ? read_model_ids_leniently(body) : read_model_ids(body);
        if (!ids || ids->size() != count) state.SkipWithError("the list did not read");
        benchmark::DoNotOptimize(ids);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(read_model_ids_bench)
    ->ArgsProduct({{10'000}, {0, 1}})
    ->ArgNames({"models", "lenient"})
    ->Unit(benchmark::kMillisecond);

// For scale: nlohmann's own tree parse of the same text, without any checks.
void parse_model_list_tree_bench(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string body = model_list(count);
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(body);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(parse_model_list_tree_bench)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
