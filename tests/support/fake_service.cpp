#include "support/fake_service.h"

#include "support/certificate.h"
#include "support/openssl_handles.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace varnel::fake {
namespace {

// ---------------------------------------------------------------------------
// gzip

// A gzip stream written piece by piece: what each piece compresses to so far.
class GzipWriter {
public:
    GzipWriter() {
        // 15 window bits, plus 16 for the gzip header and trailer; runs of
        // one byte only, which is fast on the blanks of a bomb.
        if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_RLE) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;
    // deflateEnd releases zlib's state even when the stream was never finished.
    ~GzipWriter() { deflateEnd(&stream_); }

    // `last` ends the stream with its trailer.
    std::string write(std::string_view bytes, bool last) {
        std::string out;
        char buffer[64 * 1024];
        // zlib's next_in is not const, but deflate only reads the input.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        int result = Z_OK;
        // The loop runs until deflate leaves room in the buffer, which means it took all the
        // input. With `last` it also runs until Z_STREAM_END, so the trailer is out. With
        // Z_NO_FLUSH the result may be empty while zlib holds input back.
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream_.avail_out);
        } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
        return out;
    }

private:
    z_stream stream_{};
};

// One-shot form: a fresh stream that takes all the input and ends with the trailer.
std::string gzip(std::string_view bytes) { return GzipWriter().write(bytes, true); }

// A whole body larger than this goes out uncompressed, even to a client that
// offers to take it compressed.
constexpr std::size_t COMPRESSED_AT_MOST = 1024 * 1024;

// ---------------------------------------------------------------------------
// Text helpers

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Texts of different lengths compare unequal; the cast to unsigned char keeps tolower defined
    // for bytes above 0x7f.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim_front(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The scalar values of a UTF-8 text; a byte that starts no valid sequence
// stands for U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> scalars;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Stray continuation bytes 0x80–0xbf, 0xc0 and 0xc1 (which only start overlong forms) and
        // 0xf5 and above get length 0 and so are invalid. For "é" (0xc3 0xa9) the length is 2; the
        // scalar starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xe9.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                                              : lead >= 0xf0 && lead < 0xf5                   ? 4
                                                                                              : 0;
        char32_t scalar = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            scalar = (scalar << 6) | (next & 0x3f);
        }
        // Rejects three-byte overlongs and surrogates, and four-byte overlongs and values past
        // U+10FFFF. On any failure only the lead byte is consumed, so the next byte is tried as a
        // fresh start.
        valid = valid && !(length == 3 && (scalar < 0x800 || (scalar >= 0xd800 && scalar < 0xe000))) &&
                !(length == 4 && (scalar < 0x10000 || scalar > 0x10ffff));
        scalars.push_back(valid ? scalar : U'\uFFFD');
        i += valid ? length : 1;
    }
    return scalars;
}

// ---------------------------------------------------------------------------
// TLS

SslContext make_server_context() {
    // Reads the shared test certificate and key back from PEM into a server context; any failed
    // step throws.
    const Certificate& pem = test_certificate();
    SslContext context(SSL_CTX_new(TLS_server_method()));
    const Bio certificate_bio(BIO_new_mem_buf(pem.certificate_pem.data(), static_cast<int>(pem.certificate_pem.size())));
    const Bio key_bio(BIO_new_mem_buf(pem.private_key_pem.data(), static_cast<int>(pem.private_key_pem.size())));
    const X509Certificate certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    const PrivateKey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!context || !certificate || !key || SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
        throw std::runtime_error("fake service: cannot set up TLS");
    }
    // With SSL_MODE_AUTO_RETRY, SSL_read retries internally after records that carry no
    // application data, instead of returning with nothing read.
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    return context;
}

// ---------------------------------------------------------------------------
// One connection, seen by httplib as a Stream. It keeps every byte it hands
// to httplib, so the request head can be recorded exactly as it was sent:
// httplib's own header map forgets the order and the spelling of the names.

class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int socket, SSL* ssl, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout)
        : socket_(socket), ssl_(ssl), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    // Bytes already buffered here, or decrypted and held inside OpenSSL, count as readable without
    // polling; poll on the socket cannot see data OpenSSL has already taken off it.
    bool is_readable() const override { return has_buffered() || wait(POLLIN, read_timeout_); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_) && !peer_gone(); }

    // Serves from the local buffer and refills it only when it is used up. Every byte handed out
    // is appended to received_ so parse_head can see the head as sent. Returns -1 on timeout,
    // close or error.
    ssize_t read(char* ptr, size_t size) override {
        if (position_ == buffer_.size() && !fill()) return -1;
        const std::size_t count = std::min(size, buffer_.size() - position_);
        std::memcpy(ptr, buffer_.data() + position_, count);
        received_.append(ptr, count);
        position_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (ssl_ != nullptr) {
            // SSL_write takes an int length, so one call writes at most INT32_MAX bytes and
            // returns a short count for the rest; any failure becomes -1.
            const int written = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
            return written > 0 ? written : -1;
        }
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // in the test process.
        return ::send(socket_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return socket_; }

    // Waits for the next request on a kept-alive connection; false when none
    // came in time or `stopping` says so.
    template <typename Stopping>
    bool wait_for_request(std::chrono::milliseconds timeout, Stopping stopping) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!stopping()) {
            if (has_buffered() || wait(POLLIN, std::chrono::milliseconds(50))) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return false;
    }

    // True when the client has closed its side or the connection broke.
    bool peer_gone() const {
        // POLLRDHUP reports the peer's half-close; the zero timeout makes this a non-blocking
        // check.
        pollfd entry{socket_, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    std::string& received() { return received_; }

private:
    template <typename Query>
    void address(Query query, std::string& ip, int& port) const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ip = "127.0.0.1";
        port = query(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
    }

    bool has_buffered() const {
        return position_ < buffer_.size() || (ssl_ != nullptr && SSL_pending(ssl_) > 0);
    }

    bool wait(short events, std::chrono::milliseconds timeout) const {
        pollfd entry{socket_, events, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    // Called only once the buffer is used up. A read that returns zero or less leaves the buffer
    // empty with position 0, so the next read tries again.
    bool fill() {
        if (!is_readable()) return false;
        buffer_.resize(16 * 1024);
        position_ = 0;
        const ssize_t count = ssl_ != nullptr ? SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()))
                                              : ::recv(socket_, buffer_.data(), buffer_.size(), 0);
        buffer_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return count > 0;
    }

    int socket_;
    SSL* ssl_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    std::string buffer_;
    std::size_t position_ = 0;
    std::string received_; // what httplib has read of the current request
};

// The connection served by the current thread of the server's pool.
thread_local ConnectionStream* current_connection = nullptr;

// Method, target, body and port come from httplib's parsed request. Only the header list is
// rebuilt from the raw bytes, keeping order, repeats and the case of names. Lines without a colon
// are skipped, and values lose leading blanks only.
RecordedRequest parse_head(std::string_view raw, const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.target;
    recorded.body = request.body;
    recorded.client_port = request.remote_port;
    // If no blank line is found, or raw is empty because no stream was current, the whole text is
    // taken as the head.
    const std::size_t head_end = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, head_end);
    std::size_t line_start = head.find("\r\n"); // skips the request line
    while (line_start != std::string_view::npos) {
        line_start += 2;
        const std::size_t line_end = head.find("\r\n", line_start);
        // For "GET / HTTP/1.1\r\nHost: x", the first find stops at the end of the request line,
        // and the last header line runs to npos, which substr treats as the end: ("Host", "x").
        const std::string_view line = head.substr(line_start, line_end - line_start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            recorded.headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trim_front(line.substr(colon + 1))));
        }
        line_start = line_end;
    }
    return recorded;
}

// ordered_json keeps keys in insertion order, so the error object always serialises in the same
// order.
std::string error_body(std::string_view message, std::string_view code) {
    nlohmann::ordered_json body = {
        {"error",
         {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr}, {"code", code}}}};
    return body.dump();
}

} // namespace

// ---------------------------------------------------------------------------
// Public helpers

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The first header whose name matches, ignoring case, wins; nullopt when none matches.
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

Reply Reply::redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.content_type = "text/plain";
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// The pattern is kept in `body`, and `length` is the total number of bytes to send.
Reply Reply::repeated(int status, std::string pattern, std::size_t length) {
    Reply reply = json(status, std::move(pattern));
    reply.behaviour = Body::repeated;
    reply.length = length;
    return reply;
}

Reply Reply::endless(int status, std::string pattern) {
    Reply reply = json(status, std::move(pattern));
    reply.behaviour = Body::endless;
    return reply;
}

Reply Reply::gzipped(Reply reply) {
    reply.gzip = true;
    return reply;
}

// `put` writes one 16-bit unit in the chosen byte order, after a BOM of 0xfeff. U+1F600 minus
// 0x10000 is 0xF600; the high surrogate is 0xd800 + 0x3d = 0xd83d and the low one is 0xdc00 +
// 0x200 = 0xde00.
std::string utf16_with_bom(std::string_view utf8, bool big_endian) {
    std::string out;
    const auto put = [&](char16_t unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xff);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    };
    put(0xfeff);
    for (char32_t scalar : decode_utf8(utf8)) {
        if (scalar >= 0x10000) {
            scalar -= 0x10000;
            put(static_cast<char16_t>(0xd800 + (scalar >> 10)));
            put(static_cast<char16_t>(0xdc00 + (scalar & 0x3ff)));
        } else {
            put(static_cast<char16_t>(scalar));
        }
    }
    return out;
}

std::string latin1(std::string_view utf8) {
    std::string out;
    // Scalars above 0xff, including the U+FFFD that stands for invalid bytes, become '?'.
    for (char32_t scalar : decode_utf8(utf8)) out += scalar <= 0xff ? static_cast<char>(scalar) : '?';
    return out;
}

std::vector<std::string> default_model_ids(std::size_t count) {
    // Not sorted, as services send them; enough for the demo to page through
    // the model window five times.
    static const char* const known[] = {
        "gpt-4o-mini",                 "llama-3.1-8b-instruct",  "mistral-small-latest",
        "gpt-4o",                      "qwen2.5-coder-32b",      "deepseek-r1",
        "gemma-2-9b-it",               "o3-mini",                "gpt-4.1",
        "llama-3.3-70b-instruct",      "codestral-latest",       "qwen2.5-72b-instruct",
        "deepseek-v3",                 "gemma-3-12b-it",         "o1",
        "phi-4",                       "gpt-4.1-mini",           "llama-3.2-3b-instruct",
        "mistral-large-latest",        "qwq-32b",                "deepseek-r1-distill-llama-70b",
        "gemma-2-27b-it",              "o4-mini",                "command-r-plus",
        "gpt-4.1-nano",                "llama-3.1-70b-instruct", "mixtral-8x7b-instruct",
        "qwen2.5-7b-instruct",         "phi-3.5-mini-instruct",  "command-r",
        "gpt-3.5-turbo",               "ministral-8b-latest",    "gemini-2.0-flash",
        "claude-3-5-haiku-latest",     "gemini-1.5-pro",         "claude-3-7-sonnet-latest",
        "grok-2",                      "text-embedding-3-small", "text-embedding-3-large",
        "nous-hermes-2-mixtral-8x7b"};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
        // The table holds 40 names; past it, ids are numbered from one, so index 40 gives
        // "fake-model-41".
        ids.push_back(i < std::size(known) ? known[i] : "fake-model-" + std::to_string(i + 1));
    }
    return ids;
}

// Each entry's created value rises by 86,400 per position, and owners cycle every four: at i = 5
// the owner is owners[1] and created is 1,700,432,000.
std::string default_model_list(std::size_t count) {
    static const char* const owners[] = {"openai", "meta", "mistralai", "system"};
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    std::size_t i = 0;
    for (const std::string& id : default_model_ids(count)) {
        data.push_back({{"id", id},
                        {"object", "model"},
                        {"created", 1'700'000'000 + 86'400 * static_cast<std::int64_t>(i)},
                        {"owned_by", owners[i % std::size(owners)]}});
        ++i;
    }
    return nlohmann::ordered_json{{"object", "list"}, {"data", std::move(data)}}.dump();
}

Reply default_chat_reply(const RecordedRequest& request) {
    // A single atomic counter shared by every service in the process keeps ids distinct across
    // pool threads.
    static std::atomic<unsigned> next_id{1};
    // Parsing with exceptions off returns a discarded value on bad JSON instead of throwing.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return Reply::json(400, error_body("We could not parse the JSON body of your request.", "invalid_json"));
    }
    std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>()
                                                                          : std::string("gpt-4o-mini");
    std::string last_user;
    std::size_t prompt_bytes = 0;
    if (body.contains("messages") && body["messages"].is_array()) {
        for (const auto& message : body["messages"]) {
            // Messages whose content is not a string count for nothing, neither in prompt bytes
            // nor as the echoed text.
            if (!message.is_object() || !message.contains("content") || !message["content"].is_string()) continue;
            const auto& content = message["content"].get_ref<const std::string&>();
            prompt_bytes += content.size();
            if (message.value("role", "") == "user") last_user = content;
        }
    }
    const std::string reply_text = "Echo: " + last_user;
    // Rough token estimates: one user message "hello" gives 5 / 4 + 8 = 9 prompt tokens; "Echo:
    // hello" is 11 bytes, so 11 / 4 + 1 = 3 completion tokens, 12 in total.
    const unsigned prompt_tokens = static_cast<unsigned>(prompt_bytes / 4 + 8);
    const unsigned completion_tokens = static_cast<unsigned>(reply_text.size() / 4 + 1);
    nlohmann::ordered_json reply = {
        {"id", "chatcmpl-fake" + std::to_string(next_id++)},
        {"object", "chat.completion"},
        {"created", 1'735'689'600},
        {"model", model},
        {"choices",
         {{{"index", 0},
           {"message", {{"role", "assistant"}, {"content", reply_text}, {"refusal", nullptr}}},
           {"logprobs", nullptr},
           {"finish_reason", "stop"}}}},
        {"usage",
         {{"prompt_tokens", prompt_tokens},
          {"completion_tokens", completion_tokens},
          {"total_tokens", prompt_tokens + completion_tokens},
          {"prompt_tokens_details", {{"cached_tokens", 0}}}}},
        {"system_fingerprint", "fp_fake0001"},
    };
    return Reply::json(200, reply.dump());
}

// ---------------------------------------------------------------------------
// The service

class FakeService::Impl {
public:
    explicit Impl(Options options) : options_(std::move(options)), server_(*this) {
        if (options_.https) tls_ = make_server_context();
        // Port 0 lets the OS choose a free port, which bind_to_any_port returns, or a value of 0
        // or less on failure; either way port_ holds the port that was asked for or chosen.
        const bool bound = options_.port == 0 ? (port_ = server_.bind_to_any_port("127.0.0.1")) > 0
                                              : server_.bind_to_port("127.0.0.1", port_ = options_.port);
        if (!bound) throw std::runtime_error("fake service: cannot listen on 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the server runs, so wait for that.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Sets stopping_ under the lock and wakes every waiter first, so delayed, stalled and
    // streaming handlers return and free their pool threads; only then does stop() end the listen
    // loop, and join waits for it.
    ~Impl() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string origin() const {
        return (options_.https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    std::string url() const { return origin() + options_.base_path; }

    void on(std::string method, std::string path, Responder responder) {
        std::lock_guard lock(mutex_);
        // A second registration for the same method and path replaces the first.
        routes_[{std::move(method), std::move(path)}] = std::move(responder);
    }

    // Only the routes go; the recorded requests stay until clear_requests.
    void reset() {
        std::lock_guard lock(mutex_);
        routes_.clear();
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so the caller can read it while requests keep
        // arriving.
        return requests_;
    }

    void clear_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    class Server final : public httplib::Server {
    public:
        // Every path of the six methods goes to answer(), which does its own routing.
        explicit Server(Impl& owner) : owner_(owner) {
            // Stalled answers hold a thread each until their client goes away.
            new_task_queue = [] { return new httplib::ThreadPool(16); };
            set_keep_alive_max_count(1000);
            const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
                owner_.answer(request, response);
            };
            Get(".*", answer);
            Post(".*", answer);
            Put(".*", answer);
            Patch(".*", answer);
            Delete(".*", answer);
            Options(".*", answer);
        }

        // Takes httplib's listening socket being INVALID_SOCKET as the server having stopped.
        bool stopped() const { return svr_sock_ == INVALID_SOCKET; }

    private:
        // Serves one accepted connection, over TLS when the service has it,
        // through a stream that keeps the raw request bytes.
        bool process_and_close_socket(socket_t socket) override {
            const bool ok = serve(socket);
            ::shutdown(socket, SHUT_RDWR);
            ::close(socket);
            return ok;
        }

        bool serve(socket_t socket) {
            // The status line and headers go out in one write and the body in
            // another: without this, the body of an answer on a kept-alive
            // connection would wait for the client's delayed ACK (40 ms).
            const int one = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Without TLS, ssl stays empty and the stream uses the socket directly. A failed
            // handshake drops the connection and clears OpenSSL's per-thread error queue, so it
            // does not reach later connections on this pool thread.
            Ssl ssl;
            if (owner_.tls_) {
                ssl.reset(SSL_new(owner_.tls_.get()));
                if (!ssl || SSL_set_fd(ssl.get(), socket) != 1 || SSL_accept(ssl.get()) != 1) {
                    ERR_clear_error();
                    return false;
                }
            }
            ConnectionStream stream(socket, ssl.get(), std::chrono::seconds(read_timeout_sec_),
                                    std::chrono::seconds(write_timeout_sec_));
            // answer() runs on this same thread inside process_request and finds the stream here;
            // the pointer is cleared before the stream goes out of scope.
            current_connection = &stream;
            bool ok = true;
            // Serves at most keep_alive_max_count_ requests, and the last one (left == 1) is told
            // to close. Each round waits for bytes first, so an idle connection ends after the
            // keep-alive timeout or when the server stops.
            for (std::size_t left = keep_alive_max_count_; left > 0 && ok; --left) {
                if (!stream.wait_for_request(std::chrono::seconds(keep_alive_timeout_sec_),
                                             [this] { return stopped(); })) {
                    break;
                }
                // Drops the bytes of the previous request, so received() holds only this one's
                // head and body.
                stream.received().clear();
                bool closed = false;
                ok = process_request(stream, left == 1, closed, nullptr) && !closed;
            }
            current_connection = nullptr;
            // The TLS close is sent only after a clean run; otherwise the socket is simply closed.
            if (ssl && ok) SSL_shutdown(ssl.get());
            ERR_clear_error();
            return ok;
        }

        Impl& owner_;
    };

    void answer(const httplib::Request& request, httplib::Response& response) {
        ConnectionStream* connection = current_connection;
        // Without a current stream, parse_head gets no raw bytes and the record has no headers.
        RecordedRequest recorded = parse_head(connection != nullptr ? connection->received() : "", request);
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            // Recorded before any delay or stall, so requests() already shows a request whose
            // answer is still pending.
            requests_.push_back(recorded);
            if (options_.log != nullptr) {
                std::fprintf(options_.log, "fake_service: %s %s (%zu bytes)\n", recorded.method.c_str(),
                             recorded.path.c_str(), recorded.body.size());
                std::fflush(options_.log);
            }
            // Matches the exact method and the path without its query string; no patterns.
            if (auto route = routes_.find({recorded.method, request.path}); route != routes_.end()) {
                responder = route->second;
            }
        }
        // The responder runs outside the lock, so it may call requests() or on() without
        // deadlocking on the same mutex.
        const Reply reply = responder ? responder(recorded) : default_reply(recorded, request.path);

        // A delay cut short by shutdown or by the client leaving ends with a bare 503.
        if (reply.delay.count() > 0 && !wait_unless_stopping(reply.delay, connection)) {
            response.status = 503;
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (reply.gzip) {
            response.set_header("Content-Encoding", "gzip");
            // httplib would compress the body once more, by what the client
            // offers, after this handler; the request is not const where
            // httplib holds it.
            const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        }
        const std::string content_type = reply.content_type.empty() ? "text/plain" : reply.content_type;
        // For example, a 2 MiB body is over COMPRESSED_AT_MOST (1 MiB) and goes out through a
        // provider even when the client accepts gzip.
        if (reply.behaviour == Reply::Body::whole && !reply.gzip &&
            (reply.identity || reply.body.size() > COMPRESSED_AT_MOST)) {
            // httplib compresses what the client offers to take compressed;
            // for tens of megabytes that takes longer than a client waits.
            // A body of known length from a provider goes out as it is.
            auto body = std::make_shared<const std::string>(reply.body);
            response.set_content_provider(body->size(), content_type,
                                          [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // The min stops the last piece at the end of the
                                              // body.
                                              return sink.write(body->data() + offset,
                                                                std::min(length, body->size() - offset));
                                          });
            return;
        }
        if (reply.behaviour == Reply::Body::whole) {
            if (!reply.content_type.empty()) response.set_header("Content-Type", reply.content_type);
            // A plain body set here may still be compressed by httplib according to what the
            // client offers; a gzipped one is not, because Accept-Encoding was removed above.
            response.body = reply.gzip ? gzip(reply.body) : reply.body;
            return;
        }
        if (reply.behaviour == Reply::Body::repeated || reply.behaviour == Reply::Body::endless) {
            // Whole copies of the pattern up to 64 KiB a write.
            const std::string pattern = reply.body.empty() ? std::string(" ") : reply.body;
            std::string chunk;
            while (chunk.size() + pattern.size() <= 64 * 1024 || chunk.empty()) chunk += pattern;
            if (reply.gzip) {
                // Compressed as it goes; `sent` counts the bytes before compression.
                auto writer = std::make_shared<GzipWriter>();
                const bool endless = reply.behaviour == Reply::Body::endless;
                response.set_chunked_content_provider(
                    content_type, [this, writer, chunk = std::move(chunk), endless, length = reply.length,
                                   sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                        // A client gone is noticed here: the few bytes a
                        // piece of a bomb compresses to may not show it.
                        if (stopping() || !sink.is_writable()) return false;
                        // With length 100,000 and a 65,530-byte chunk, the first call sends 65,530
                        // and the second min(65,530, 34,470) = 34,470, at which point sent equals
                        // length and the trailer is written.
                        const std::size_t size = endless ? chunk.size() : std::min(chunk.size(), length - sent);
                        sent += size;
                        const bool last = !endless && sent == length;
                        const std::string compressed = writer->write(std::string_view(chunk).substr(0, size), last);
                        // An empty result only means zlib is holding input back, so nothing is
                        // written and streaming continues.
                        if (!compressed.empty() && !sink.write(compressed.data(), compressed.size())) return false;
                        if (last) sink.done();
                        return true;
                    });
                return;
            }
            const auto write = [this, chunk = std::move(chunk)](std::size_t offset, std::size_t length,
                                                                httplib::DataSink& sink) {
                if (stopping()) return false;
                // The chunk is whole copies of the pattern, so offset modulo its size keeps the
                // pattern's phase: offset 70,000 with a 65,530-byte chunk starts at 4,470.
                const std::size_t start = offset % chunk.size();
                return sink.write(chunk.data() + start, std::min(length, chunk.size() - start));
            };
            if (reply.behaviour == Reply::Body::repeated) {
                // A repeated body announces reply.length as Content-Length; an endless one is
                // chunked and asks for 64 KiB per call, with no end.
                response.set_content_provider(reply.length, content_type, write);
            } else {
                response.set_chunked_content_provider(content_type,
                                                      [write](std::size_t offset, httplib::DataSink& sink) {
                                                          return write(offset, 64 * 1024, sink);
                                                      });
            }
            return;
        }
        // The announced length is at least 1, and the cut is below it, so the body always ends
        // short: a 10-byte body with sent_before_cut 20 announces 10 and sends 9; an empty body
        // announces 1 and sends 0.
        const std::size_t announced = std::max<std::size_t>(reply.body.size(), 1);
        const std::size_t cut = std::min(reply.sent_before_cut, announced - 1);
        response.set_content_provider(
            announced, content_type,
            [this, body = reply.body.substr(0, cut), stall = reply.behaviour == Reply::Body::stall,
             connection](std::size_t, std::size_t, httplib::DataSink& sink) {
                if (!body.empty()) sink.write(body.data(), body.size());
                if (stall) wait_unless_stopping(std::chrono::hours(1), connection);
                return false; // the connection closes with the body unfinished
            });
    }

    Reply default_reply(const RecordedRequest& request, const std::string& path) const {
        // The key check comes before routing, so a wrong or missing Authorization gets 401 even
        // for an unknown URL; a missing header compares unequal to "Bearer " + key.
        if (options_.api_key) {
            const std::optional<std::string> authorization = request.header("Authorization");
            if (authorization != "Bearer " + *options_.api_key) {
                return Reply::json(401, error_body("Incorrect API key provided. You can find your API key in "
                                                   "your account settings.",
                                                   "invalid_api_key"));
            }
        }
        // Default paths sit under base_path, the same prefix url() adds.
        if (request.method == "GET" && path == options_.base_path + "/models") {
            return Reply::json(200, default_model_list(options_.models));
        }
        if (request.method == "POST" && path == options_.base_path + "/chat/completions") {
            return default_chat_reply(request);
        }
        return Reply::json(404, error_body("Unknown request URL: " + request.method + " " + path +
                                               ". Please check the URL for typos.",
                                           "unknown_url"));
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Waits for `duration`; false when the service stops or the client goes
    // away first.
    bool wait_unless_stopping(std::chrono::milliseconds duration, const ConnectionStream* connection) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (connection != nullptr && connection->peer_gone()) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return true;
            wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                               std::chrono::milliseconds(20)));
        }
        return false;
    }

    Options options_;
    // Declared before server_, so the TLS context is destroyed after the server that uses it.
    SslContext tls_;
    Server server_;
    int port_ = 0;
    std::thread thread_;

    // Mutable so the const requests() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Keyed by method and path, compared exactly.
    std::map<std::pair<std::string, std::string>, Responder> routes_;
    std::vector<RecordedRequest> requests_;
};

FakeService::FakeService() : FakeService(Options{}) {}
FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete, so unique_ptr can destroy it.
FakeService::~FakeService() = default;

int FakeService::port() const { return impl_->port(); }
std::string FakeService::origin() const { return impl_->origin(); }
std::string FakeService::url() const { return impl_->url(); }

void FakeService::on(std::string method, std::string path, Reply reply) {
    // Every matching request gets a copy of the same stored reply.
    impl_->on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}
void FakeService::on(std::string method, std::string path, Responder responder) {
    impl_->on(std::move(method), std::move(path), std::move(responder));
}
void FakeService::reset() { impl_->reset(); }
std::vector<RecordedRequest> FakeService::requests() const { return impl_->requests(); }
void FakeService::clear_requests() { impl_->clear_requests(); }

const std::string& FakeService::ca_file() {
    // Removed at exit by the process that wrote it, not by forked children.
    struct TemporaryFile {
        std::string path;
        pid_t owner = ::getpid();
        TemporaryFile() {
            const char* directory = std::getenv("TMPDIR");
            path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                   "/varnel-test-ca-XXXXXX.pem";
            // The 4 makes mkstemps keep the ".pem" suffix and replace only the six X before it;
            // the file is created exclusively, so separate test processes get distinct names.
            const int fd = ::mkstemps(path.data(), 4);
            const std::string& pem = test_certificate().certificate_pem;
            if (fd < 0 || ::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) {
                throw std::runtime_error("fake service: cannot write " + path);
            }
            ::close(fd);
        }
        ~TemporaryFile() {
            if (::getpid() == owner) ::unlink(path.c_str());
        }
    };
    // A function-local static, so the file is written once per process and every call returns the
    // same path.
    static const TemporaryFile file;
    return file.path;
}

} // namespace varnel::fake
