#include "api/api_client.h"

#include "support/fake_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace varnel::api {
namespace {

using fake::FakeService;
using fake::RecordedRequest;
using fake::Reply;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What the client writes to its diagnostics stream.
class CapturedOutput {
public:
    CapturedOutput() : file_(::open_memstream(&data_, &size_)) {}
    ~CapturedOutput() {
        std::fclose(file_);
        std::free(data_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return {data_, size_};
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Long enough for the status line and headers to arrive even on a busy
// machine, so that the time-out strikes while the body is awaited.
constexpr std::chrono::milliseconds STALL_TIMEOUT{1000};

// A port on which nothing listens: a service that was there and is gone.
int closed_port() {
    return FakeService().port();
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

ChatRequest hello_request(std::string text = "hello") {
    return {"gpt-4o-mini", {{"user", std::move(text)}}, 1000, 0.7f};
}

// The headers the service saw, names in lower case, without those libcurl adds.
std::vector<fake::Header> our_headers(const RecordedRequest& request) {
    std::vector<fake::Header> headers;
    for (auto [name, value] : request.headers) {
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "host" && name != "accept" && name != "accept-encoding" && name != "content-length") {
            headers.emplace_back(name, value);
        }
    }
    return headers;
}

class ApiClientTest : public ::testing::Test {
protected:
    // Loopback must not go through a proxy of the machine running the tests.
    ScopedEnv no_http_proxy_{"http_proxy", nullptr};
    ScopedEnv no_https_proxy_{"https_proxy", nullptr};
    ScopedEnv no_all_proxy_{"all_proxy", nullptr};

    ApiClient client(std::string base_url, std::string api_key = "secret",
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto created = ApiClient::create(std::move(base_url), std::move(api_key), {timeout, diagnostics_.file()});
        EXPECT_TRUE(created.has_value());
        return std::move(*created);
    }

    std::string diagnostics() { return diagnostics_.text(); }

    FakeService service_;
    CapturedOutput diagnostics_;
};

// ---------------------------------------------------------------------------
// test_connection

TEST_F(ApiClientTest, TestConnectionSucceedsOnA2xxAndWritesThreeLines) {
    const auto result = client(service_.url(), "sk-123").test_connection();
    ASSERT_TRUE(result.has_value()) << result.error().full_description();
    EXPECT_TRUE(*result);
    EXPECT_EQ(diagnostics(), "DEBUG: Testing connection to: " + service_.url() +
                                 "/models\n"
                                 "DEBUG: API Key length: 6\n"
                                 "DEBUG: Response status: 200 OK\n");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_THAT(our_headers(requests[0]), ElementsAre(fake::Header{"authorization", "Bearer sk-123"},
                                                      fake::Header{"http-referer", "https://github.com/varnel/varnel"},
                                                      fake::Header{"x-title", "Varnel"}));
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(ApiClientTest, TestConnectionIsFalseOnAnErrorStatusAfterShowingTheBody) {
    const std::string body = R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})";
    service_.on("GET", "/v1/models", Reply::json(401, body));
    const auto result = client(service_.url(), "").test_connection();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(diagnostics(), "DEBUG: Testing connection to: " + service_.url() +
                                 "/models\n"
                                 "DEBUG: API Key length: 0\n"
                                 "DEBUG: Response status: 401 Unauthorized\n"
                                 "DEBUG: Error response: " +
                                 body + "\n");
    // An empty key still goes out, as the word and a space.
    EXPECT_EQ(service_.requests().at(0).header("Authorization"), "Bearer ");
}

TEST_F(ApiClientTest, TestConnectionShowsTheStartOfALongErrorBody) {
    service_.on("GET", "/v1/models", Reply::text(503, std::string(1024 * 1024, 'e'), "text/plain"));
    const auto result = client(service_.url()).test_connection();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_THAT(diagnostics(), EndsWith("DEBUG: Response status: 503 Service Unavailable\n"
                                        "DEBUG: Error response: " + std::string(4096, 'e') +
                                        "\u2026 [cut: 1048576 bytes in all]\n"));
}

TEST_F(ApiClientTest, TestConnectionIsFalseWhenTheErrorBodyCannotBeRead) {
    Reply dropped = Reply::json(500, R"({"error":"this body never arrives whole"})");
    dropped.behaviour = Reply::Body::drop;
    dropped.sent_before_cut = 10;
    service_.on("GET", "/v1/models", dropped);
    const auto result = client(service_.url()).test_connection();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    const std::string lines = diagnostics();
    EXPECT_THAT(lines, HasSubstr("DEBUG: Response status: 500 Internal Server Error\n"
                                 "DEBUG: Failed to read error response: "));
    EXPECT_THAT(lines, Not(HasSubstr("Error response:")));
}

TEST_F(ApiClientTest, TestConnectionFailsWhenNothingAnswers) {
    const auto result = client("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1").test_connection();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Failed to test connection");
    EXPECT_THAT(result.error().causes(), ElementsAre(HasSubstr("connect")));
    EXPECT_THAT(diagnostics(), Not(HasSubstr("Response status")));
}

TEST_F(ApiClientTest, TestConnectionShowsTheUrlWithoutItsUserInfo) {
    struct Case {
        std::string base_url;
        std::string shown;
    };
    const std::string port = std::to_string(closed_port());
    const Case cases[] = {
        {"http://alice:s3cret@127.0.0.1:" + port + "/v1", "http://***@127.0.0.1:" + port + "/v1/models"},
        {"http://alice:p@ss@127.0.0.1:" + port + "/v1/", "http://***@127.0.0.1:" + port + "/v1/models"},
        // An "@" beyond the authority is no user-info: the host stays visible.
        {"http://user:pw@127.0.0.1:" + port + "/v1/x@y", "http://***@127.0.0.1:" + port + "/v1/x@y/models"},
        {"http://127.0.0.1:" + port + "/v1/@x", "http://127.0.0.1:" + port + "/v1/@x/models"},
        {"http://alice@127.0.0.1:" + port + "/v1", "http://***@127.0.0.1:" + port + "/v1/models"},
        {"http://127.0.0.1:" + port + "/v1", "http://127.0.0.1:" + port + "/v1/models"},
        {"http://127.0.0.1:" + port + "/v1\x1b]0;PWNED\x07", "http://127.0.0.1:" + port + "/v1\\x1b]0;PWNED\\x07/models"},
    };
    for (const Case& c : cases) {
        CapturedOutput output;
        auto created = ApiClient::create(c.base_url, "k", {std::chrono::seconds(5), output.file()});
        ASSERT_TRUE(created.has_value());
        (void)created->test_connection();
        EXPECT_THAT(output.text(), StartsWith("DEBUG: Testing connection to: " + c.shown + "\n")) << c.base_url;
    }
}

// A service must not be able to retitle the terminal, write the clipboard or
// add lines of its own through the error body.
TEST_F(ApiClientTest, TestConnectionShowsControlCharactersOfTheErrorBodyVisibly) {
    const std::string body = "\x1b]0;PWNED\x07\x1b]52;c;ZXZpbA==\x07\r\nDEBUG: fake\xC2\x9B" "2J\xFF" + std::string("\0end", 4);
    service_.on("GET", "/v1/models", Reply::text(401, body, "text/plain"));
    const auto result = client(service_.url()).test_connection();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_THAT(diagnostics(), EndsWith("DEBUG: Response status: 401 Unauthorized\n"
                                        "DEBUG: Error response: \\x1b]0;PWNED\\x07\\x1b]52;c;ZXZpbA==\\x07"
                                        "\\x0d\\x0aDEBUG: fake\\u009b2J\uFFFD\\x00end\n"));
}

// ---------------------------------------------------------------------------
// list_models

TEST_F(ApiClientTest, ListModelsGivesTheIdsInTheServicesOrder) {
    const auto models = client(service_.url()).list_models();
    ASSERT_TRUE(models.has_value()) << models.error().full_description();
    EXPECT_EQ(*models, fake::default_model_ids(5));
    EXPECT_EQ(diagnostics(), "") << "only the connection test writes diagnostics";
}

TEST_F(ApiClientTest, ListModelsTrimsEveryTrailingSolidusOfTheBaseUrl) {
    for (const char* suffix : {"", "/", "//", "///"}) {
        service_.clear_requests();
        const auto models = client(service_.url() + suffix).list_models();
        ASSERT_TRUE(models.has_value()) << suffix;
        ASSERT_EQ(service_.requests().size(), 1u);
        EXPECT_EQ(service_.requests()[0].path, "/v1/models") << "base URL ending in /v1" << suffix;
    }
}

TEST_F(ApiClientTest, ListModelsReadsWhatTheStrictListRefusesAsLeniently) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"complete entries, duplicates kept",
         R"({"object":"list","data":[{"id":"b","object":"model","created":1,"owned_by":"x"},)"
         R"({"id":"a","object":"model","created":2,"owned_by":"y"},)"
         R"({"id":"b","object":"model","created":3,"owned_by":"z"}]})",
         {"b", "a", "b"}},
        {"entries without owned_by; a number id and a missing id skipped",
         R"({"data":[{"id":"llama3"},{"id":7},{"name":"x"},"loose",{"id":"qwen"}]})",
         {"llama3", "qwen"}},
        {"an object without data gives its member names by their bytes", R"({"b":1,"a":2,"B":3,"é":4})",
         {"B", "a", "b", "é"}},
        {"data that is not an array is one more name", R"({"object":"list","data":{"id":"x"}})",
         {"data", "object"}},
        {"an array gives its strings", R"(["gpt-4o", 1, {"id":"x"}, null, "o3"])", {"gpt-4o", "o3"}},
        // A record's array form is the strict reading's alone.
        {"complete entries in the array form", R"({"object":"list","data":[["a","model",1,"x"],["b","model",2,"y"]]})",
         {"a", "b"}},
        {"entries in the array form in a list read leniently, skipped", R"({"data":[["m1"],"m2",{"id":"m3"}]})",
         {"m3"}},
        {"an entry with a number beyond a double", R"({"data":[{"id":"a","created":1e400}]})", {"a"}},
        {"an empty list is no failure", R"({"object":"list","data":[]})", {}},
        // Only what is listed counts towards the limit of a listing.
        {"more entries than a listing may hold, none of them listed", "[" + repeated("0,", MAX_MODELS) + "0]", {}},
        {"nor is an empty array", "[]", {}},
    };
    for (const Case& c : cases) {
        service_.on("GET", "/v1/models", Reply::json(200, c.body));
        const auto models = client(service_.url()).list_models();
        ASSERT_TRUE(models.has_value()) << c.name << ": " << models.error().full_description();
        EXPECT_EQ(*models, c.ids) << c.name;
    }
}

TEST_F(ApiClientTest, ListModelsRejectsBodiesOfNoUsableShape) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const std::string page = "<html><body>Bad gateway</body></html>";
    const Case cases[] = {
        {"a number", "42", "Unexpected response format: 42"},
        {"a string", R"("models")", R"(Unexpected response format: "models")"},
        {"null", "null", "Unexpected response format: null"},
        {"an HTML page", page,
         "Failed to parse response as JSON: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: '<'. Response: " +
             page},
        {"text after the value", R"({"data":[]} {})",
         "Failed to parse response as JSON: parse error at line 1, column 13: syntax error while parsing value - "
         "unexpected '{'; expected end of input. Response: {\"data\":[]} {}"},
        // A body of at most 4 KiB is quoted whole, however its text grew in
        // decoding; of a longer one 4 KiB of text, and the note counts the text.
        {"a short page that is not UTF-8", "<p>" + std::string(2'000, '\xFF'),
         "Failed to parse response as JSON: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: '<'. Response: <p>" +
             repeated("\uFFFD", 2'000)},
        {"a long page that is not UTF-8", "<p>" + std::string(4'997, '\xFF'),
         "Failed to parse response as JSON: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: '<'. Response: <p>" +
             repeated("\uFFFD", 1364) + "\u2026 [cut: 14994 bytes in all]"},
    };
    for (const Case& c : cases) {
        service_.on("GET", "/v1/models", Reply::json(200, c.body));
        const auto models = client(service_.url()).list_models();
        ASSERT_FALSE(models.has_value()) << c.name;
        EXPECT_EQ(models.error().message(), c.message) << c.name;
        EXPECT_TRUE(models.error().causes().empty()) << c.name;
    }
}

TEST_F(ApiClientTest, ListModelsReportsAnErrorStatusWithItsBodyText) {
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    Reply dropped = Reply::json(500, R"({"error":"internal"})");
    dropped.behaviour = Reply::Body::drop;
    const Case cases[] = {
        {"a JSON body", Reply::json(404, R"({"error":"no such path"})"),
         R"(API request failed: 404 Not Found - {"error":"no such path"})"},
        {"a body that cannot be read", dropped, "API request failed: 500 Internal Server Error - Unknown error"},
        {"Latin-1", Reply::text(403, fake::latin1("accès refusé"), "text/plain; charset=ISO-8859-1"),
         "API request failed: 403 Forbidden - accès refusé"},
        {"UTF-16LE with a BOM over a header saying otherwise",
         Reply::text(503, fake::utf16_with_bom("surchargé ☕", false), "text/plain; charset=iso-8859-1"),
         "API request failed: 503 Service Unavailable - surchargé ☕"},
        {"UTF-16BE with a BOM", Reply::text(502, fake::utf16_with_bom("upstream 🙁", true), "text/plain"),
         "API request failed: 502 Bad Gateway - upstream 🙁"},
        {"invalid UTF-8", Reply::text(400, "bad \xff byte", "text/plain"),
         "API request failed: 400 Bad Request - bad \uFFFD byte"},
        {"a code without a reason phrase", Reply::json(599, "odd"),
         "API request failed: 599 <unknown status code> - odd"},
        // A few KiB of it, cut at a character boundary, and a note.
        {"a long body", Reply::text(500, std::string(10'000, 'x'), "text/plain"),
         "API request failed: 500 Internal Server Error - " + std::string(4096, 'x') +
             "… [cut: 10000 bytes in all]"},
        // The note counts the text, as it cut the text: three bytes for each
        // byte that is no UTF-8.
        {"a long body of bytes that are no UTF-8", Reply::text(500, std::string(10'000, '\xFF'), "text/plain"),
         "API request failed: 500 Internal Server Error - " + repeated("�", 1365) +
             "… [cut: 30000 bytes in all]"},
        // A body of at most 4 KiB is shown whole, however its text grew.
        {"a short body of Latin-1", Reply::text(401, fake::latin1(repeated("é", 3'000)), "text/plain; charset=ISO-8859-1"),
         "API request failed: 401 Unauthorized - " + repeated("é", 3'000)},
        {"a short body of bytes that are no UTF-8", Reply::text(400, std::string(4'096, '\xFF'), "text/plain"),
         "API request failed: 400 Bad Request - " + repeated("�", 4'096)},
    };
    for (const Case& c : cases) {
        service_.on("GET", "/v1/models", c.reply);
        const auto models = client(service_.url()).list_models();
        ASSERT_FALSE(models.has_value()) << c.name;
        EXPECT_EQ(models.error().message(), c.message) << c.name;
    }
}

TEST_F(ApiClientTest, ListModelsDecodesASuccessfulBodyByItsCharset) {
    const std::string list = R"({"object":"list","data":[{"id":"modèle","object":"model","created":1,"owned_by":"moi"}]})";
    for (const Reply& reply : {Reply::text(200, fake::utf16_with_bom(list, false), "application/json"),
                               Reply::text(200, fake::latin1(list), "application/json; charset=latin1"),
                               Reply::text(200, "\xEF\xBB\xBF" + list, "application/json")}) {
        service_.on("GET", "/v1/models", reply);
        const auto models = client(service_.url()).list_models();
        ASSERT_TRUE(models.has_value()) << models.error().full_description();
        EXPECT_THAT(*models, ElementsAre("modèle"));
    }
}

TEST_F(ApiClientTest, CompressedBodiesAreOfferedAndDecodedAskedOrNot) {
    // httplib compresses its answers as the client offers, so the default
    // answers come compressed; these come gzip-compressed in any case.
    service_.on("GET", "/v1/models", Reply::gzipped(Reply::json(200, fake::default_model_list(3))));
    const auto models = client(service_.url()).list_models();
    ASSERT_TRUE(models.has_value()) << models.error().full_description();
    EXPECT_EQ(*models, fake::default_model_ids(3));

    service_.on("POST", "/v1/chat/completions", [](const RecordedRequest& request) {
        return Reply::gzipped(fake::default_chat_reply(request));
    });
    const auto reply = client(service_.url()).chat_completion(hello_request("squeezed"));
    ASSERT_TRUE(reply.has_value()) << reply.error().full_description();
    ASSERT_FALSE(reply->choices.empty());
    EXPECT_EQ(reply->choices[0].message.content, "Echo: squeezed");

    for (const RecordedRequest& request : service_.requests()) {
        const std::string offered = request.header("Accept-Encoding").value_or("");
        for (const char* encoding : {"gzip", "deflate"}) EXPECT_THAT(offered, HasSubstr(encoding));
    }
}

TEST_F(ApiClientTest, ListModelsFailsToReadABodyThatStalls) {
    Reply stalled = Reply::json(200, fake::default_model_list(3));
    stalled.behaviour = Reply::Body::stall;
    stalled.sent_before_cut = 20;
    service_.on("GET", "/v1/models", stalled);
    const auto models = client(service_.url(), "k", STALL_TIMEOUT).list_models();
    ASSERT_FALSE(models.has_value());
    EXPECT_EQ(models.error().message(), "Failed to read response text");
    EXPECT_THAT(models.error().causes(), ElementsAre(HasSubstr("Timeout")));
}

// ---------------------------------------------------------------------------
// chat_completion

TEST_F(ApiClientTest, ChatCompletionPostsTheRequestAndReadsTheReply) {
    const auto reply = client(service_.url(), "sk-123").chat_completion(hello_request("Bonjour, ça va ?"));
    ASSERT_TRUE(reply.has_value()) << reply.error().full_description();
    ASSERT_EQ(reply->choices.size(), 1u);
    EXPECT_EQ(reply->choices[0].message, (ChatMessagePayload{"assistant", "Echo: Bonjour, ça va ?"}));
    EXPECT_EQ(reply->object, "chat.completion");
    EXPECT_EQ(reply->model, "gpt-4o-mini");

    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_THAT(our_headers(requests[0]), ElementsAre(fake::Header{"authorization", "Bearer sk-123"},
                                                      fake::Header{"http-referer", "https://github.com/varnel/varnel"},
                                                      fake::Header{"x-title", "Varnel"},
                                                      fake::Header{"content-type", "application/json"}));
    EXPECT_EQ(requests[0].body, R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Bonjour, ça va ?"}],)"
                                R"("max_tokens":1000,"temperature":0.7})");
}

TEST_F(ApiClientTest, ChatCompletionSendsALargeConversationWhole) {
    // Over a megabyte: libcurl would otherwise wait for "100 Continue" first.
    ChatRequest request = hello_request();
    for (int i = 0; i < 200; ++i) request.messages.push_back({i % 2 ? "user" : "assistant", std::string(8000, 'a' + i % 26)});
    const std::string expected_body = write_chat_request(request);
    ASSERT_GT(expected_body.size(), 1'500'000u);
    const auto reply = client(service_.url()).chat_completion(request);
    ASSERT_TRUE(reply.has_value()) << reply.error().full_description();
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, expected_body);
    EXPECT_FALSE(requests[0].header("Expect").has_value());
}

TEST_F(ApiClientTest, ChatCompletionReturnsAReplyWithoutChoices) {
    service_.on("POST", "/v1/chat/completions",
                Reply::json(200, R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[],)"
                                 R"("usage":{"prompt_tokens":1,"completion_tokens":0,"total_tokens":1}})"));
    const auto reply = client(service_.url()).chat_completion(hello_request());
    ASSERT_TRUE(reply.has_value()) << reply.error().full_description();
    EXPECT_TRUE(reply->choices.empty());
}

TEST_F(ApiClientTest, ChatCompletionFailures) {
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
        bool has_cause;
    };
    Reply dropped = Reply::json(500, R"({"error":"internal"})");
    dropped.behaviour = Reply::Body::drop;
    Reply stalled = fake::default_chat_reply({.body = write_chat_request(hello_request())});
    stalled.behaviour = Reply::Body::stall;
    stalled.sent_before_cut = 30;
    const Case cases[] = {
        {"429", Reply::json(429, R"({"error":{"message":"Rate limit reached"}})"),
         R"(Chat request failed: 429 Too Many Requests - {"error":{"message":"Rate limit reached"}})", false},
        {"500 with a body that cannot be read", dropped,
         "Chat request failed: 500 Internal Server Error - Unknown error", false},
        {"500 with a long body", Reply::text(500, std::string(3, 'a') + std::string(10'000, '\xFF'), "text/plain"),
         "Chat request failed: 500 Internal Server Error - aaa" + repeated("�", 1364) +
             "… [cut: 30003 bytes in all]",
         false},
        {"a body that stalls", stalled, "Failed to parse chat response", true},
        {"a reply without usage",
         Reply::json(200, R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[]})"),
         "Failed to parse chat response", true},
        {"a reply that is not JSON", Reply::text(200, "<html></html>", "text/html"), "Failed to parse chat response",
         true},
        // The reply is JSON, so UTF-8, whatever the header says.
        {"a reply in UTF-16", Reply::text(200, fake::utf16_with_bom(stalled.body, false), "application/json; charset=utf-16"),
         "Failed to parse chat response", true},
    };
    for (const Case& c : cases) {
        service_.on("POST", "/v1/chat/completions", c.reply);
        const auto timeout = c.reply.behaviour == Reply::Body::stall ? STALL_TIMEOUT : std::chrono::seconds(10);
        const auto reply = client(service_.url(), "k", timeout).chat_completion(hello_request());
        ASSERT_FALSE(reply.has_value()) << c.name;
        EXPECT_EQ(reply.error().message(), c.message) << c.name;
        EXPECT_EQ(reply.error().causes().empty(), !c.has_cause) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Every operation

struct Operation {
    const char* name;
    std::function<std::optional<Error>(const ApiClient&)> call;
    const char* sending_failure;
};

const Operation operations[] = {
    {"test_connection",
     [](const ApiClient& client) -> std::optional<Error> {
         auto result = client.test_connection();
         if (result) return std::nullopt;
         return result.error();
     },
     "Failed to test connection"},
    {"list_models",
     [](const ApiClient& client) -> std::optional<Error> {
         auto result = client.list_models();
         if (result) return std::nullopt;
         return result.error();
     },
     "Failed to send request to list models"},
    {"chat_completion",
     [](const ApiClient& client) -> std::optional<Error> {
         auto result = client.chat_completion(hello_request());
         if (result) return std::nullopt;
         return result.error();
     },
     "Failed to send chat request"},
};

TEST_F(ApiClientTest, EveryOperationFailsAtSendingWhatCannotBeSent) {
    struct Case {
        const char* name;
        std::string base_url;
        std::string api_key;
    };
    const std::string authority = "127.0.0.1:" + std::to_string(service_.port());
    const Case cases[] = {
        {"a base URL without a scheme", authority + "/v1", "k"},
        {"a bare host and port", authority, "k"},
        {"another scheme", "ftp://" + authority + "/v1", "k"},
        {"a key with a line feed", service_.url(), "sk-1\nX-Injected: yes"},
        {"a key with a carriage return", service_.url(), "sk-1\r"},
        {"a key with a DEL", service_.url(), "sk-\x7f"},
        {"a key with a NUL", service_.url(), std::string("sk-\0x", 5)},
    };
    for (const Case& c : cases) {
        for (const Operation& operation : operations) {
            const auto error = operation.call(client(c.base_url, c.api_key));
            ASSERT_TRUE(error.has_value()) << c.name << ", " << operation.name;
            EXPECT_EQ(error->message(), operation.sending_failure) << c.name << ", " << operation.name;
            EXPECT_EQ(error->causes().size(), 1u) << c.name << ", " << operation.name;
        }
        EXPECT_TRUE(service_.requests().empty()) << c.name;
    }
}

TEST_F(ApiClientTest, EveryOperationFailsAtSendingWhenTheServiceIsAwayOrSilent) {
    const std::string away = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
    Reply silent = Reply::json(200, "{}");
    silent.delay = std::chrono::seconds(20);
    service_.on("GET", "/v1/models", silent);
    service_.on("POST", "/v1/chat/completions", silent);
    for (const Operation& operation : operations) {
        for (const std::string& base_url : {away, service_.url()}) {
            const auto error = operation.call(client(base_url, "k", std::chrono::milliseconds(300)));
            ASSERT_TRUE(error.has_value()) << operation.name << " " << base_url;
            EXPECT_EQ(error->message(), operation.sending_failure) << operation.name << " " << base_url;
        }
    }
}

// ---------------------------------------------------------------------------
// The body limit

constexpr std::size_t SMALL_LIMIT = 1024 * 1024;

TEST_F(ApiClientTest, ABodyBeyondTheLimitIsABodyThatCannotBeRead) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        Reply reply;
        std::function<std::optional<Error>(const ApiClient&)> call;
        std::string message;
        std::string cause; // empty: none
    };
    const auto list = [](const ApiClient& client) -> std::optional<Error> {
        auto result = client.list_models();
        if (result) return std::nullopt;
        return result.error();
    };
    const auto chat = [](const ApiClient& client) -> std::optional<Error> {
        auto result = client.chat_completion(hello_request());
        if (result) return std::nullopt;
        return result.error();
    };
    const std::string over = std::string(SMALL_LIMIT - 1, ' ') + "[]";
    const std::string too_large = "the response body is larger than 1 MiB";
    // A gzip body of a few KiB that decodes to 100 MiB.
    const Reply bomb = Reply::gzipped(Reply::repeated(200, " ", 100 * SMALL_LIMIT));
    const Case cases[] = {
        {"a listing announced one byte too long", "GET", "/v1/models", Reply::json(200, over), list,
         "Failed to read response text", too_large},
        {"an endless listing", "GET", "/v1/models", Reply::endless(200, R"({"id":"m"},)"), list,
         "Failed to read response text", too_large},
        {"a compressed listing beyond the limit once decoded", "GET", "/v1/models", bomb, list,
         "Failed to read response text", too_large},
        // Each byte 0xFF is a U+FFFD of three bytes.
        {"a listing within the limit whose text is not", "GET", "/v1/models",
         Reply::json(200, std::string(SMALL_LIMIT / 2, '\xFF')), list, "Failed to read response text",
         "the text of the response body is larger than 1048576 bytes"},
        {"an endless error body of the listing", "GET", "/v1/models", Reply::endless(500, "boom "), list,
         "API request failed: 500 Internal Server Error - Unknown error", ""},
        {"a huge chat reply", "POST", "/v1/chat/completions", Reply::repeated(200, "a", 200 * SMALL_LIMIT), chat,
         "Failed to parse chat response", too_large},
        {"an endless chat reply", "POST", "/v1/chat/completions", Reply::endless(200, R"({"choices":[)"), chat,
         "Failed to parse chat response", too_large},
        {"a compressed chat reply beyond the limit once decoded", "POST", "/v1/chat/completions", bomb, chat,
         "Failed to parse chat response", too_large},
        {"an endless error body of a chat", "POST", "/v1/chat/completions", Reply::endless(429, "slow down "), chat,
         "Chat request failed: 429 Too Many Requests - Unknown error", ""},
    };
    for (const Case& c : cases) {
        service_.reset();
        service_.on(c.method, c.path, c.reply);
        auto created = ApiClient::create(service_.url(), "k", {std::chrono::seconds(10), nullptr, SMALL_LIMIT});
        ASSERT_TRUE(created.has_value());
        const auto error = c.call(*created);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->message(), c.message) << c.name;
        if (!c.cause.empty()) {
            EXPECT_THAT(error->causes(), ElementsAre(c.cause)) << c.name;
        }
        // The transfer was stopped, not the client.
        service_.reset();
        EXPECT_TRUE(c.call(*created) == std::nullopt) << c.name;
    }
}

// Compressed, the limit counts the decoded bytes; sent as it is, the length
// announced in its headers is checked first.
TEST_F(ApiClientTest, ABodyOfExactlyTheLimitIsRead) {
    for (const bool identity : {false, true}) {
        SCOPED_TRACE(identity ? "sent as it is" : "compressed");
        Reply reply = Reply::json(200, std::string(SMALL_LIMIT - 2, ' ') + "[]");
        reply.identity = identity;
        service_.on("GET", "/v1/models", reply);
        auto created = ApiClient::create(service_.url(), "k", {std::chrono::seconds(10), nullptr, SMALL_LIMIT});
        ASSERT_TRUE(created.has_value());
        const auto models = created->list_models();
        ASSERT_TRUE(models.has_value()) << models.error().full_description();
        EXPECT_TRUE(models->empty());
    }
}

TEST_F(ApiClientTest, TestConnectionReadsAnEndlessErrorBodyOnlyUpToTheLimit) {
    service_.on("GET", "/v1/models", Reply::endless(401, "denied "));
    auto created = ApiClient::create(service_.url(), "k", {std::chrono::seconds(10), diagnostics_.file(), SMALL_LIMIT});
    ASSERT_TRUE(created.has_value());
    const auto result = created->test_connection();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_THAT(diagnostics(), EndsWith("DEBUG: Response status: 401 Unauthorized\n"
                                        "DEBUG: Failed to read error response: the response body is larger than "
                                        "1 MiB\n"));
}

// Only the status of the test counts: a body that never ends, or never
// comes, does not hold it up (with an hour's time-out, it would hang here).
TEST_F(ApiClientTest, TestConnectionDoesNotReadTheBodyOfASuccess) {
    Reply stalled = Reply::json(200, fake::default_model_list(3));
    stalled.behaviour = Reply::Body::stall;
    stalled.sent_before_cut = 20;
    for (const Reply& reply : {stalled, Reply::endless(200, "[")}) {
        service_.on("GET", "/v1/models", reply);
        const auto result = client(service_.url(), "k", std::chrono::hours(1)).test_connection();
        ASSERT_TRUE(result.has_value()) << result.error().full_description();
        EXPECT_TRUE(*result);
    }
    EXPECT_THAT(diagnostics(), Not(HasSubstr("response:")));
}

TEST_F(ApiClientTest, AKeyWithATabIsSent) {
    const auto models = client(service_.url(), "sk\t1").list_models();
    ASSERT_TRUE(models.has_value()) << models.error().full_description();
    EXPECT_EQ(service_.requests().at(0).header("Authorization"), "Bearer sk\t1");
}

TEST_F(ApiClientTest, OneClientKeepsItsConnectionAcrossRequests) {
    const ApiClient api = client(service_.url());
    ASSERT_TRUE(api.list_models().has_value());
    ASSERT_TRUE(api.chat_completion(hello_request()).has_value());
    ASSERT_TRUE(api.list_models().has_value());
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].client_port, requests[0].client_port);
    EXPECT_EQ(requests[2].client_port, requests[0].client_port);
}

TEST_F(ApiClientTest, AClientIsUsableAgainAfterAFailure) {
    const ApiClient api = client(service_.url());
    service_.on("GET", "/v1/models", Reply::json(503, "down"));
    EXPECT_FALSE(api.list_models().has_value());
    service_.reset();
    EXPECT_TRUE(api.list_models().has_value());
}

// ---------------------------------------------------------------------------
// Redirections

TEST_F(ApiClientTest, RedirectionsAreFollowedAndTheKeyStaysWithTheOriginEntered) {
    FakeService elsewhere({.models = 2});
    struct Case {
        const char* name;
        std::string location;
        const FakeService* target;
        bool keeps_key;
    };
    const Case cases[] = {
        {"another port", elsewhere.url() + "/models", &elsewhere, false},
        {"another port, by a relative location", "//127.0.0.1:" + std::to_string(elsewhere.port()) + "/v1/models",
         &elsewhere, false},
        {"another host name, same port", "http://localhost:" + std::to_string(service_.port()) + "/v2/models",
         &service_, false},
        {"another path of the same origin", service_.origin() + "/v2/models", &service_, true},
    };
    for (const Case& c : cases) {
        service_.clear_requests();
        elsewhere.clear_requests();
        service_.on("GET", "/v1/models", Reply::redirect(c.location, 302));
        service_.on("GET", "/v2/models", Reply::json(200, fake::default_model_list(2)));
        const auto models = client(service_.url(), "sk-secret").list_models();
        ASSERT_TRUE(models.has_value()) << c.name << ": " << models.error().full_description();
        EXPECT_EQ(*models, fake::default_model_ids(2)) << c.name;
        const RecordedRequest followed = c.target->requests().back();
        EXPECT_EQ(followed.header("Authorization").has_value(), c.keeps_key) << c.name;
        EXPECT_EQ(followed.header("X-Title"), "Varnel") << c.name;
        EXPECT_EQ(service_.requests().front().header("Authorization"), "Bearer sk-secret") << c.name;
    }
}

TEST_F(ApiClientTest, ARedirectedChatKeepsItsBodyButNotTheKey) {
    FakeService elsewhere;
    service_.on("POST", "/v1/chat/completions", Reply::redirect(elsewhere.url() + "/chat/completions", 307));
    const auto reply = client(service_.url(), "sk-secret").chat_completion(hello_request("over there"));
    ASSERT_TRUE(reply.has_value()) << reply.error().full_description();
    EXPECT_EQ(reply->choices.at(0).message.content, "Echo: over there");
    const RecordedRequest followed = elsewhere.requests().at(0);
    EXPECT_EQ(followed.body, write_chat_request(hello_request("over there")));
    EXPECT_FALSE(followed.header("Authorization").has_value());
}

TEST_F(ApiClientTest, RedirectionsStopAtTenAndAtOtherSchemes) {
    service_.on("GET", "/v1/models", Reply::redirect(service_.url() + "/models", 302));
    const auto looping = client(service_.url()).list_models();
    ASSERT_FALSE(looping.has_value());
    EXPECT_EQ(looping.error().message(), "Failed to send request to list models");
    EXPECT_EQ(service_.requests().size(), 11u) << "the request and ten redirections";

    service_.on("GET", "/v1/models", Reply::redirect("ftp://127.0.0.1:" + std::to_string(service_.port()) + "/", 302));
    const auto elsewhere = client(service_.url()).list_models();
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().message(), "Failed to send request to list models");
}

// ---------------------------------------------------------------------------
// HTTPS, proxies

TEST_F(ApiClientTest, HttpsWithACertificateAuthorityFromTheEnvironment) {
    FakeService secure({.https = true});
    ASSERT_THAT(secure.url(), StartsWith("https://127.0.0.1:"));
    {
        ScopedEnv trusted("SSL_CERT_FILE", FakeService::ca_file().c_str());
        const ApiClient api = client(secure.url());
        const auto test = api.test_connection();
        ASSERT_TRUE(test.has_value()) << test.error().full_description();
        EXPECT_TRUE(*test);
        EXPECT_EQ(api.list_models().value_or(std::vector<std::string>{}), fake::default_model_ids(5));
        const auto reply = api.chat_completion(hello_request("secure"));
        ASSERT_TRUE(reply.has_value()) << reply.error().full_description();
        EXPECT_EQ(reply->choices.at(0).message.content, "Echo: secure");
        EXPECT_EQ(secure.requests().at(2).header("Authorization"), "Bearer secret");
    }
    {
        // Only the built-in authorities: the test certificate is not among them.
        ScopedEnv no_directory("SSL_CERT_DIR", nullptr);
        ScopedEnv no_file("SSL_CERT_FILE", nullptr);
        const auto test = client(secure.url()).test_connection();
        ASSERT_FALSE(test.has_value());
        EXPECT_EQ(test.error().message(), "Failed to test connection");
        EXPECT_THAT(test.error().causes(), ElementsAre(HasSubstr("certificate")));
    }
}

TEST_F(ApiClientTest, RequestsGoThroughTheProxyOfTheEnvironment) {
    FakeService proxy;
    proxy.on("GET", "http://models.example.invalid/v1/models", Reply::json(200, R"(["through-the-proxy"])"));
    {
        ScopedEnv via("http_proxy", proxy.origin().c_str());
        const auto models = client("http://models.example.invalid/v1").list_models();
        ASSERT_TRUE(models.has_value()) << models.error().full_description();
        EXPECT_THAT(*models, ElementsAre("through-the-proxy"));
    }
    {
        ScopedEnv via("http_proxy", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str());
        ScopedEnv except("no_proxy", "127.0.0.1");
        EXPECT_TRUE(client(service_.url()).list_models().has_value()) << "no_proxy goes direct";
    }
}

TEST(ApiClientCreateTest, KeepsTheUrlAndKeyAsEntered) {
    auto created = ApiClient::create(" http://x/v1// ", "");
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->base_url(), " http://x/v1// ");
    EXPECT_EQ(created->api_key(), "");
}

} // namespace
} // namespace varnel::api
