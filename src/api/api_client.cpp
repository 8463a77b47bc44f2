#include "api/api_client.h"

#include "api/charset.h"
#include "api/http.h"
#include "api/model_list.h"
#include "api/status.h"
#include "core/text.h"
#include "core/url.h"

#include <string_view>

namespace varnel::api {
namespace {

constexpr std::string_view HOME_PAGE = "https://github.com/varnel/varnel";

// The base URL without its trailing solidi, followed by the operation's path.
std::string endpoint(std::string base_url, std::string_view path) {
    while (base_url.ends_with('/')) base_url.pop_back();
    return base_url + std::string(path);
}

std::vector<std::pair<std::string, std::string>> request_headers(const std::string& api_key, bool json_body) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Authorization", "Bearer " + api_key},
        {"HTTP-Referer", std::string(HOME_PAGE)},
        {"X-Title", "Varnel"},
    };
    if (json_body) headers.emplace_back("Content-Type", "application/json");
    return headers;
}

// An error body as a message shows it: its text, or the start of a long one
// with a note.
Result<std::string> error_body_text(HttpResponse response) {
    if (!response.body) return fail(response.body.error());
    return shown_body_text(std::move(*response.body), response.content_type);
}

} // namespace

Result<ApiClient> ApiClient::create(std::string base_url, std::string api_key, Options options) {
    auto http = HttpClient::create(options.timeout, options.body_limit);
    // The caller says what it was doing ("Failed to create HTTP client").
    if (!http) return fail(std::move(http).error());
    return ApiClient(std::move(base_url), std::move(api_key), options,
                     std::make_unique<HttpClient>(std::move(*http)));
}

ApiClient::ApiClient(std::string base_url, std::string api_key, Options options, std::unique_ptr<HttpClient> http)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), options_(options), http_(std::move(http)) {}

ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<bool> ApiClient::test_connection() const {
    const std::string url = endpoint(base_url_, "/models");
    // Written while the full-screen display is up: flushed at once, so each
    // line shows even if the request then hangs.
    // The URL and the body come from outside: nothing of them may reach the
    // terminal as a control sequence.
    const auto diagnostic = [this](std::string_view line) {
        if (options_.diagnostics == nullptr) return;
        const std::string shown = "DEBUG: " + visible_controls(line) + "\n";
        // A line that cannot be written has nowhere to be reported.
        (void)std::fwrite(shown.data(), 1, shown.size(), options_.diagnostics);
        (void)std::fflush(options_.diagnostics);
    };
    diagnostic("Testing connection to: " + mask_url_userinfo(url));
    diagnostic("API Key length: " + std::to_string(api_key_.size()));

    // Only the status counts: the body of a success is never read.
    auto response = http_->send({HttpRequest::Method::get, url, request_headers(api_key_, false), {},
                                 /*skip_successful_body=*/true});
    if (!response) return fail(std::move(response).error().context("Failed to test connection"));
    diagnostic("Response status: " + status_display(response->status));
    if (is_success(response->status)) return true;

    if (auto text = error_body_text(std::move(*response))) {
        diagnostic("Error response: " + *text);
    } else {
        diagnostic("Failed to read error response: " + text.error().message());
    }
    return false;
}

Result<std::vector<std::string>> ApiClient::list_models() const {
    auto response =
        http_->send({HttpRequest::Method::get, endpoint(base_url_, "/models"), request_headers(api_key_, false), {}});
    if (!response) return fail(std::move(response).error().context("Failed to send request to list models"));
    if (!is_success(response->status)) {
        const std::string status = status_display(response->status);
        const std::string body = error_body_text(std::move(*response)).value_or("Unknown error");
        return fail("API request failed: " + status + " - " + body);
    }
    if (!response->body) return fail(std::move(response->body).error().context("Failed to read response text"));
    // The text may be no larger than the body may: bytes that are no UTF-8
    // would otherwise triple.
    const std::size_t limit = options_.body_limit;
    const std::size_t body_bytes = response->body->size();
    const BodyText text = decode_body_text(std::move(*response->body), response->content_type, limit);
    if (text.cut()) {
        return fail(Error("the text of the response body is larger than " + std::to_string(limit) + " bytes")
                        .context("Failed to read response text"));
    }

    if (auto ids = read_model_ids(text.text)) return std::move(*ids);
    // Services that trim the entries or answer another shape still list
    // their models; why the strict reading failed is of no interest then.
    return read_model_ids_leniently(text.text, {.quoted_bytes = shown_text_limit(body_bytes)});
}

Result<ChatResponse> ApiClient::chat_completion(const ChatRequest& request) const {
    auto response = http_->send({HttpRequest::Method::post, endpoint(base_url_, "/chat/completions"),
                                 request_headers(api_key_, true), write_chat_request(request)});
    if (!response) return fail(std::move(response).error().context("Failed to send chat request"));
    if (!is_success(response->status)) {
        const std::string status = status_display(response->status);
        const std::string body = error_body_text(std::move(*response)).value_or("Unknown error");
        return fail("Chat request failed: " + status + " - " + body);
    }
    // The reply is read from its bytes: JSON is UTF-8 whatever the header says.
    if (!response->body) return fail(response->body.error().context("Failed to parse chat response"));
    auto reply = read_chat_response(*response->body);
    if (!reply) return fail(std::move(reply).error().context("Failed to parse chat response"));
    return std::move(*reply);
}

} // namespace varnel::api
