#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "core/utf8.h"

namespace varnel::api {
namespace {

constexpr long MAX_REDIRECTS = 10;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// libcurl's own text for a code, followed by the details of its error buffer.
Error curl_error(CURLcode code, const char* details) {
    std::string text = curl_easy_strerror(code);
    if (details != nullptr && details[0] != '\0') text += std::string(": ") + details;
    return Error(std::move(text));
}

// libcurl would send a line feed in a header value as it is, splitting the
// header in two; refuse such values before anything is sent.
bool is_sendable_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) { return is_ascii_control(c) && c != '\t'; });
}

// An absolute http or https URL. libcurl alone would guess a scheme for a
// bare host and port.
Result<void> check_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return fail("out of memory");
    if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
        return fail(std::string("invalid URL: ") + curl_url_strerror(code));
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return fail("invalid URL: no scheme");
    const std::string name = scheme;
    curl_free(scheme);
    if (name != "http" && name != "https") return fail("URL scheme is not http or https: " + name);
    return {};
}

// What one transfer has received so far. A new status line (an interim
// response, or the next one after a redirection) starts it afresh, so that in
// the end it describes the final response.
struct Transfer {
    enum class Stop { no, body_too_large, body_not_wanted };

    // Set for the whole transfer.
    std::size_t body_limit = 0;
    bool skip_successful_body = false;

    // Of the response being received.
    std::string body{};
    std::string content_type{};
    std::optional<std::uint64_t> content_length{};
    long status = 0;
    bool headers_complete = false;
    bool has_location = false;
    Stop stop = Stop::no; // why the transfer was stopped from here

    void start_response(long new_status) {
        body.clear();
        content_type.clear();
        content_length.reset();
        status = new_status;
        headers_complete = false;
        has_location = false;
    }

    // libcurl is about to follow this response to its Location.
    [[nodiscard]] bool redirecting() const { return status >= 300 && status < 400 && has_location; }
    // The response the caller gets: not interim, not followed.
    [[nodiscard]] bool is_final() const { return status >= 200 && !redirecting(); }
};

// libcurl takes a callback's answer other than the size it was given as an
// order to stop the transfer.
constexpr size_t STOP_TRANSFER = 0;

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const std::size_t space = line.find(' ');
        transfer.start_response(space == std::string_view::npos ? 0
                                                                : std::strtol(line.data() + space + 1, nullptr, 10));
    } else if (trim(line).empty()) {
        transfer.headers_complete = true;
        if (transfer.is_final()) {
            if (transfer.skip_successful_body && transfer.status < 300) {
                transfer.stop = Transfer::Stop::body_not_wanted;
                return STOP_TRANSFER;
            }
            if (transfer.content_length.value_or(0) > transfer.body_limit) {
                transfer.stop = Transfer::Stop::body_too_large;
                return STOP_TRANSFER;
            }
        }
    } else if (starts_with_ignoring_case(line, "content-type:")) {
        transfer.content_type = trim(line.substr(std::strlen("content-type:")));
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        const std::string_view value = trim(line.substr(std::strlen("content-length:")));
        std::uint64_t length = 0;
        const std::errc error = std::from_chars(value.data(), value.data() + value.size(), length).ec;
        // Too large to count is too large to read.
        if (error == std::errc::result_out_of_range) length = std::numeric_limits<std::uint64_t>::max();
        if (error == std::errc() || error == std::errc::result_out_of_range) transfer.content_length = length;
    } else if (starts_with_ignoring_case(line, "location:")) {
        transfer.has_location = true;
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t received = size * count;
    if (received > transfer.body_limit - transfer.body.size()) {
        transfer.stop = Transfer::Stop::body_too_large;
        return STOP_TRANSFER;
    }
    // Grown by doubling as usual, but never beyond the limit.
    if (transfer.body.capacity() - transfer.body.size() < received) {
        transfer.body.reserve(std::min(transfer.body_limit,
                                       std::max(transfer.body.size() + received, 2 * transfer.body.capacity())));
    }
    transfer.body.append(data, received);
    return received;
}

// "64 MiB", or the number of bytes when it is no whole number of MiB.
std::string describe_size(std::size_t bytes) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (bytes != 0 && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }

    bool append(const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) return false;
        list = longer;
        return true;
    }
};

Result<void> initialise_libcurl() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return fail(curl_error(code, nullptr));
    return {};
}

} // namespace

Result<HttpClient> HttpClient::create(std::chrono::milliseconds timeout, std::size_t body_limit) {
    if (auto initialised = initialise_libcurl(); !initialised) return fail(initialised.error());
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("curl_easy_init failed");
    HttpClient client(curl, body_limit);

    const auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    bool ok = set(CURLOPT_ERRORBUFFER, client.error_.get()) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) &&
              set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
              set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, MAX_REDIRECTS) &&
              set(CURLOPT_UNRESTRICTED_AUTH, 0L) &&
              // "": every encoding this libcurl can decode is offered, and
              // a body is decoded by its Content-Encoding, offered or not.
              set(CURLOPT_ACCEPT_ENCODING, "") &&
              set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(CURLOPT_HEADERFUNCTION, on_header) &&
              set(CURLOPT_WRITEFUNCTION, on_body);
    // As OpenSSL-based tools do: these name the authorities to trust. No
    // other thread of the program touches the environment.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    if (const char* file = std::getenv("SSL_CERT_FILE"); ok && file != nullptr && *file != '\0') {
        ok = set(CURLOPT_CAINFO, file);
    }
    if (const char* directory = std::getenv("SSL_CERT_DIR"); ok && directory != nullptr && *directory != '\0') {
        ok = set(CURLOPT_CAPATH, directory);
    }
    // NOLINTEND(concurrency-mt-unsafe)
    if (!ok) return fail(Error(client.error_.get()[0] != '\0' ? client.error_.get() : "unsupported option")
                             .context("libcurl cannot be configured"));
    return client;
}

void HttpClient::Cleanup::operator()(CURL* curl) const { curl_easy_cleanup(curl); }

HttpClient::HttpClient(CURL* curl, std::size_t body_limit)
    : curl_(curl), body_limit_(body_limit), error_(new char[CURL_ERROR_SIZE]{}) {}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    if (auto usable = check_url(request.url); !usable) return fail(usable.error());
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        if (!is_sendable_header_value(value)) {
            return fail("the value of the " + name + " header contains a control character");
        }
        std::string line = name;
        line.append(": ").append(value);
        if (!headers.append(line)) return fail("out of memory");
    }
    const bool post = request.method == HttpRequest::Method::post;
    // libcurl would ask for "100 Continue" before a large body; that only
    // costs a round trip here.
    if (post && !headers.append("Expect:")) return fail("out of memory");

    Transfer transfer{.body_limit = body_limit_, .skip_successful_body = request.skip_successful_body};
    error_[0] = '\0';
    curl_easy_setopt(curl_.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &transfer);
    if (post) {
        curl_easy_setopt(curl_.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(curl_.get(), CURLOPT_HTTPGET, 1L);
    }
    const CURLcode code = curl_easy_perform(curl_.get());
    // Nothing of this request may outlive it in the reused handle.
    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, nullptr);

    if (code != CURLE_OK && (!transfer.headers_complete || transfer.status < 200 || transfer.redirecting())) {
        return fail(curl_error(code, error_.get()));
    }
    HttpResponse response;
    response.status = transfer.status;
    response.content_type = std::move(transfer.content_type);
    if (transfer.stop == Transfer::Stop::body_too_large) {
        response.body = fail("the response body is larger than " + describe_size(body_limit_));
    } else if (transfer.stop == Transfer::Stop::body_not_wanted) {
        response.body = fail("the response body was not read");
    } else if (code == CURLE_OK) {
        response.body = std::move(transfer.body);
    } else {
        response.body = std::unexpected(curl_error(code, error_.get()));
    }
    return response;
}

} // namespace varnel::api
