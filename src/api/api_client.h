#pragma once

// The service as the rest of Varnel sees it: an ApiClient holds the base URL,
// the key and one HTTP connection, and makes the three requests Varnel needs
// (the connection test, the model listing, a chat completion), each answering
// a value or an Error whose message Varnel shows the user. The main loop
// builds one on the tick a scan starts and keeps it for the chat until a key
// drops it (run/loop.h); app/exchange.cpp makes the requests and turns their
// answers into the App's state.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/wire.h"
#include "core/error.h"

namespace varnel::api {

class HttpClient; // the libcurl handle and what goes with it

// The most of one response body held in memory. A body that would exceed it is
// not read to the end and counts as one that cannot be read.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{64} << 20;

// The service's base URL and API key, and one HTTP connection handle reused
// for every request.
class ApiClient {
public:
    struct Options {
        std::chrono::milliseconds timeout{30'000}; // connect to the last body byte
        std::FILE* diagnostics = stdout;           // where the "DEBUG: " lines go
        std::size_t body_limit = MAX_BODY_BYTES;
    };

    // Fails only when the HTTP machinery cannot be initialised.
    static Result<ApiClient> create(std::string base_url, std::string api_key, Options options);
    static Result<ApiClient> create(std::string base_url, std::string api_key) {
        return create(std::move(base_url), std::move(api_key), Options{});
    }

    ApiClient(ApiClient&&) noexcept;
    ApiClient& operator=(ApiClient&&) noexcept;
    ~ApiClient();

    [[nodiscard]] const std::string& base_url() const { return base_url_; }
    [[nodiscard]] const std::string& api_key() const { return api_key_; }

    // true: the service answered GET {base}/models with a 2xx status.
    Result<bool> test_connection() const;
    // The model identifiers in the order the service gave them.
    Result<std::vector<std::string>> list_models() const;
    Result<ChatResponse> chat_completion(const ChatRequest& request) const;

private:
    ApiClient(std::string base_url, std::string api_key, Options options, std::unique_ptr<HttpClient> http);

    std::string base_url_;
    std::string api_key_;
    Options options_;
    std::unique_ptr<HttpClient> http_;
};

} // namespace varnel::api
