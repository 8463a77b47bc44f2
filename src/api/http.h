#pragma once

// HTTP for the API client: an HttpClient is made once, with the time-out and
// the body limit, and send() then makes one request at a time and answers the
// final status, the content type and the body, or why no answer came. It
// wraps libcurl, which only http.cpp includes, so the rest of the program
// deals in plain values; ApiClient is its only user.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

typedef void CURL; // libcurl's easy handle, as its own header declares it

namespace varnel::api {

struct HttpRequest {
    enum class Method { get, post };

    Method method = Method::get;
    std::string url; // absolute, http or https
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::string body;                                         // sent with a POST only
    // The body of a successful (2xx) answer is not wanted: the transfer stops
    // right after its headers, and the response's body is an error.
    bool skip_successful_body = false;
};

struct HttpResponse {
    long status = 0;
    std::string content_type; // of the final response; empty when it had none
    // The whole body, or why it could not be read to the end: the status line
    // and headers had arrived, then the transfer broke, timed out or reached
    // the client's body limit.
    Result<std::string> body;
};

// One libcurl easy handle, reused for every request so that connections are
// kept alive between them. Redirections are followed (at most 10, http and
// https only); the Authorization header goes only to the scheme, host and
// port of the request's own URL. Compressed bodies are offered and decoded:
// every encoding this libcurl was built with (gzip, deflate, br, zstd), and a
// body is decoded by its Content-Encoding even when it came unasked. The
// body limit counts decoded bytes, so a small body that decodes to gigabytes
// stops at the limit. Proxies come from the usual environment
// variables; SSL_CERT_FILE and SSL_CERT_DIR, read at creation, name the
// certificate authorities to trust instead of the built-in ones.
class HttpClient {
public:
    // `timeout` bounds each request from connecting to the last body byte;
    // `body_limit` bounds the bytes of a body held in memory: a body that
    // would exceed it (announced, or received and decoded) stops its transfer.
    static Result<HttpClient> create(std::chrono::milliseconds timeout, std::size_t body_limit);

    HttpClient(HttpClient&&) noexcept = default;
    HttpClient& operator=(HttpClient&&) noexcept = default;
    ~HttpClient() = default;

    // Fails, with the transport's description, when no final response status
    // arrived: an unusable URL or header value, name resolution, connection,
    // TLS, a time-out before the headers, too many redirections.
    Result<HttpResponse> send(const HttpRequest& request);

private:
    struct Cleanup {
        void operator()(CURL* curl) const; // curl_easy_cleanup
    };

    HttpClient(CURL* curl, std::size_t body_limit);

    std::unique_ptr<CURL, Cleanup> curl_;
    std::size_t body_limit_ = 0;
    std::unique_ptr<char[]> error_; // libcurl's error buffer; on the heap so a move keeps its address
};

} // namespace varnel::api
