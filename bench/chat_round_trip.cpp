// One chat request to the fake service on loopback and its reply, read whole:
// through ApiClient (one client, its connection kept alive), through a new
// ApiClient each time (a new connection), and through the curl command line
// doing the same request (a process and a connection each time).
//
// The service's own work (parsing the request, writing the reply) is in every
// figure, so the differences are the client's.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "support/fake_service.h"

extern char** environ;

namespace {

using varnel::api::ApiClient;
using varnel::api::ChatRequest;

// A conversation of a few turns, as a chat request carries after a while.
ChatRequest sample_request() {
    ChatRequest request{"gpt-4o-mini", {}, 1000, 0.7f};
    for (int turn = 0; turn < 6; ++turn) {
        request.messages.push_back({"user", "Question " + std::to_string(turn) + ": " + std::string(200, 'q')});
        request.messages.push_back({"assistant", "Answer " + std::to_string(turn) + ": " + std::string(400, 'a')});
    }
    request.messages.push_back({"user", "And the last question?"});
    return request;
}

varnel::fake::FakeService& service() {
    static varnel::fake::FakeService instance;
    return instance;
}

ApiClient make_client() {
    auto client = ApiClient::create(service().url(), "sk-bench", {std::chrono::seconds(30), nullptr});
    if (!client) std::abort();
    return std::move(*client);
}

void BM_ApiClientChat(benchmark::State& state) {
    const ApiClient client = make_client();
    const ChatRequest request = sample_request();
    for (auto _ : state) {
        auto reply = client.chat_completion(request);
        if (!reply) {
            state.SkipWithError(reply.error().full_description().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiClientChat)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ApiClientChatNewConnection(benchmark::State& state) {
    const ChatRequest request = sample_request();
    for (auto _ : state) {
        const ApiClient client = make_client();
        auto reply = client.chat_completion(request);
        if (!reply) {
            state.SkipWithError(reply.error().full_description().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiClientChatNewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

// curl -s -o /dev/null -X POST <url> -H ... --data-binary @<body file>, with the
// same headers as ApiClient sends (no "Expect: 100-continue" either).
void BM_CurlCommandChat(benchmark::State& state) {
    char path[] = "/tmp/varnel-bench-body-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string body = write_chat_request(sample_request());
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
        state.SkipWithError("cannot write the request body");
        return;
    }
    ::close(fd);
    std::vector<std::string> arguments = {"curl",
                                          "-s",
                                          "-o",
                                          "/dev/null",
                                          "-X",
                                          "POST",
                                          service().url() + "/chat/completions",
                                          "-H",
                                          "Authorization: Bearer sk-bench",
                                          "-H",
                                          "HTTP-Referer: https://github.com/varnel/varnel",
                                          "-H",
                                          "X-Title: Varnel",
                                          "-H",
                                          "Content-Type: application/json",
                                          "-H",
                                          "Expect:",
                                          "--data-binary",
                                          std::string("@") + path};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (::posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    ::unlink(path);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlCommandChat)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
