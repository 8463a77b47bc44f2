#pragma once

// A fake OpenAI-compatible service on loopback, for tests, benchmarks and the
// demo. It serves GET {base}/models and POST {base}/chat/completions with
// realistic answers, can be told to answer any method and path differently,
// and records every request it receives.
//
//     varnel::fake::FakeService service;                 // http://127.0.0.1:<port>/v1
//     service.on("POST", "/v1/chat/completions", varnel::fake::Reply::json(429, R"({"error":"slow down"})"));
//     ... point a client at service.url() ...
//     auto requests = service.requests();                // method, path, headers in order, body
//
// The server runs on background threads of the calling process; the
// destructor stops it, waking any answer that is stalling or delayed.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::fake {

using Header = std::pair<std::string, std::string>;

struct RecordedRequest {
    std::string method{};
    std::string path{};            // the request target as sent, query included
    std::vector<Header> headers{}; // in the order received: names as sent, values from the first non-blank
    std::string body{};
    int client_port = 0; // the same for requests that came on one kept-alive connection

    // The value of the first header with this name (case-insensitive), if any.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer.
struct Reply {
    enum class Body {
        whole, // the whole body; the connection stays open for the next request
        // The status line and headers announcing the whole body (at least one
        // byte), then only its first `sent_before_cut` bytes, and then:
        stall, // nothing more, until the client goes away or the service stops
        drop,  // the connection closes
        // Made of `body` (at least one byte) over and over, never held whole:
        repeated, // `length` bytes, announced
        endless,  // chunked, with no end, until the client goes away or the service stops
    };

    int status = 200;
    std::string content_type = "application/json"; // charset parameter included; empty: httplib's text/plain
    std::vector<Header> headers{};                  // sent after the status line, besides Content-Type
    std::string body{};                             // bytes, sent as they are
    Body behaviour = Body::whole;
    std::size_t sent_before_cut = 0;
    std::size_t length = 0; // of a repeated body
    std::chrono::milliseconds delay{0}; // waited before the status line
    // A whole, repeated or endless body goes out gzip-compressed, with
    // "Content-Encoding: gzip", whether the client asked for it or not. A
    // repeated or endless one is compressed as it is sent, and sent chunked,
    // so a body of gigabytes costs the service only what the client reads.
    // Otherwise a whole body of up to 1 MiB goes out compressed when the
    // client offers to take it so (httplib does that); a larger one as it is.
    bool gzip = false;
    // A whole body that goes out as it is, with its Content-Length, even to a
    // client that offers to take it compressed.
    bool identity = false;

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body, std::string content_type);
    // 307 keeps the method and body of a POST; 302 and 301 turn it into a GET.
    static Reply redirect(std::string location, int status = 307);
    // A body of `length` bytes, or an endless one, made of `pattern` repeated.
    static Reply repeated(int status, std::string pattern, std::size_t length);
    static Reply endless(int status, std::string pattern);
    // This reply with its body gzip-compressed (see `gzip`).
    static Reply gzipped(Reply reply);
};

// A reply computed from the request, for answers that depend on it.
using Responder = std::function<Reply(const RecordedRequest&)>;

// Re-encodings of UTF-8 text, for bodies in other character sets.
std::string utf16_with_bom(std::string_view utf8, bool big_endian);
std::string latin1(std::string_view utf8); // characters above U+00FF become '?'

// The realistic default answers. The model ids are real names for the first 40
// entries, "fake-model-41" and so on after them.
std::string default_model_list(std::size_t count);
std::vector<std::string> default_model_ids(std::size_t count);
// A chat.completion for the request body: the first choice's content is
// "Echo: " followed by the last user message, so each reply is distinct.
Reply default_chat_reply(const RecordedRequest& request);

class FakeService {
public:
    struct Options {
        bool https = false;            // TLS with the certificate in ca_file()
        std::size_t models = 5;        // entries of the default model list
        std::string base_path = "/v1"; // url() is the origin followed by this
        std::optional<std::string> api_key{}; // when set, any other bearer key gets 401
        int port = 0;                       // 0: chosen by the system
        std::FILE* log = nullptr;           // when set, one line per request received
    };

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    [[nodiscard]] int port() const;
    [[nodiscard]] std::string origin() const; // "http://127.0.0.1:<port>" (https with TLS)
    [[nodiscard]] std::string url() const;    // origin() followed by the base path

    // From now on, requests with this method and path get this answer.
    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, Responder responder);
    // Back to the default answers only.
    void reset();

    // Every request received so far, oldest first; safe from any thread.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // The PEM file of the self-signed certificate of every HTTPS fake service
    // of this process, valid for 127.0.0.1 and localhost; made on first use,
    // removed at exit. Trust it with SSL_CERT_FILE or a CA option.
    static const std::string& ca_file();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace varnel::fake
