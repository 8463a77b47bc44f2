// A service that misbehaves on purpose: bodies without end or of hundreds of
// megabytes, bytes that trip a character set converter, escape sequences
// meant for the terminal. Varnel shows its failure text, keeps its memory
// bounded, writes nothing the terminal would obey, and stays usable.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/fake_service.h"

namespace varnel::e2e {
namespace {

using fake::FakeService;
using fake::Reply;

constexpr std::size_t MIB = 1024 * 1024;
// Bodies stop at 64 MiB; with its buffers and the sanitizers' own, the
// process must stay well below this.
constexpr std::size_t MEMORY_BOUND = 256 * MIB;

// The peak resident memory of a process so far (VmHWM), in bytes.
std::optional<std::size_t> peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

// The sanitizers keep freed memory in quarantine (256 MiB by default) to catch
// uses after free; that is theirs, not varnel's, so it is kept small here.
Options measured(const FakeService& service) {
    std::string asan = "quarantine_size_mb=16";
    if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0') {
        asan = std::string(given) + ":" + asan;
    }
    return Options().set("API_URL", service.url()).set("API_KEY", "sk-hostile").set("ASAN_OPTIONS", asan);
}

void expect_bounded_memory(const Varnel& varnel) {
    const std::optional<std::size_t> peak = peak_memory(varnel.pid());
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, MEMORY_BOUND) << "peak resident memory " << *peak / MIB << " MiB";
    testing::Test::RecordProperty("peak_rss_mib", std::to_string(*peak / MIB));
    std::printf("peak resident memory: %zu MiB\n", *peak / MIB);
}

TEST(HostileServiceTest, AnEndlessModelListIsAFailureToReadIt) {
    FakeService service;
    // The connection test does not read it; the listing reads 64 MiB of it.
    service.on("GET", "/v1/models", Reply::endless(200, R"({"id":"gpt-endless","object":"model"},)"));
    Varnel varnel(measured(service));
    ASSERT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
    ASSERT_TRUE(varnel.wait_for_text("Error: Failed to read response text", 30s)) << varnel.describe();
    expect_bounded_memory(varnel);
    const Screen screen = varnel.screen();
    EXPECT_TRUE(screen.alternate);
    EXPECT_EQ(screen.column_of(8, "Error: Failed to read response text"), 3) << screen.dump();
    EXPECT_TRUE(screen.contains(SCANNING_SCREEN)) << screen.dump();

    // Still answering keys; a sound service then gives the list.
    service.reset();
    varnel.send(keys::ESC);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(std::string(keys::ENTER) + std::string(keys::ENTER));
    ASSERT_TRUE(varnel.wait_for_text("Available Models (1/5 - 5 shown)")) << varnel.describe();
    varnel.send(keys::ESC);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << status->describe();
    EXPECT_FALSE(varnel.screen().alternate);
}

constexpr std::size_t BODY_LIMIT = 64 * MIB;

// `open`, then `element` and `separator` as often as fits in `size` bytes
// with `close`, then `close`.
std::string list_body(std::string_view open, std::string_view element, std::string_view close,
                      std::size_t size = BODY_LIMIT) {
    std::string body(open);
    body.reserve(size);
    body += element;
    while (body.size() + 1 + element.size() + close.size() <= size) (body += ',') += element;
    return body += close;
}

struct HugeReply {
    const char* name;
    std::function<Reply()> reply; // made when the test runs
};

void PrintTo(const HugeReply& reply, std::ostream* out) { *out << reply.name; }

class HugeChatReply : public testing::TestWithParam<HugeReply> {};

TEST_P(HugeChatReply, IsAReplyThatCannotBeParsed) {
    FakeService service;
    service.on("POST", "/v1/chat/completions", GetParam().reply());
    Varnel varnel(measured(service));
    ASSERT_TRUE(confirm_setup(varnel)) << varnel.describe();
    ASSERT_TRUE(open_chat(varnel)) << varnel.describe();
    varnel.send("tell me everything");
    varnel.send(keys::ENTER);
    const bool answered = varnel.wait_for_text("ASSISTANT: ", 60s);
    expect_bounded_memory(varnel);
    ASSERT_TRUE(answered) << varnel.describe();
    EXPECT_TRUE(varnel.screen().contains("ASSISTANT: API Error: Failed to parse chat response"))
        << varnel.screen().dump();

    service.reset();
    varnel.send("and now briefly");
    varnel.send(keys::ENTER);
    EXPECT_TRUE(varnel.wait_for_text("ASSISTANT: Echo: and now briefly")) << varnel.describe();
}

// A JSON reply that would be valid if it ended.
const std::string REPLY_START = R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[)"
                                R"({"index":0,"message":{"role":"assistant","content":")";

// A chat reply's text may be up to 8 MiB long; a longer one is refused
// before the reader holds it. Of hundreds of thousands of choices (in their
// array form, the shortest there are) the first is shown, and the others,
// checked and dropped, cost nothing; an eighth of the body limit is enough
// for that, and checking them all is slow under the sanitizers.
TEST(HostileServiceTest, AHugeReplyShowsWhatItMay) {
    const std::string reply_end = R"("},"finish_reason":"stop"}],"usage":[1,1,2]})";
    const struct {
        const char* name;
        std::function<std::string()> body; // made when the case runs
        std::string_view shown;
    } cases[] = {
        {"a text of 8 MiB", [&] { return REPLY_START + std::string(8 * MIB, 'w') + reply_end; },
         "wwwwwwwwwwwwwwww"}, // wrapped below "ASSISTANT:"
        {"a text of the whole body",
         [&] { return REPLY_START + std::string(BODY_LIMIT - REPLY_START.size() - reply_end.size(), 'w') + reply_end; },
         "ASSISTANT: API Error: Failed to parse chat response"},
        {"hundreds of thousands of choices",
         [] {
             return list_body(R"({"id":"c1","object":"o","created":1,"model":"m","choices":[[0,["assistant","the first"],"stop"],)",
                              R"([0,["",""],""])", R"(],"usage":[1,1,2]})", BODY_LIMIT / 8);
         },
         "ASSISTANT: the first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.on("POST", "/v1/chat/completions", Reply::json(200, c.body()));
        Varnel varnel(measured(service));
        ASSERT_TRUE(confirm_setup(varnel)) << varnel.describe();
        ASSERT_TRUE(open_chat(varnel)) << varnel.describe();
        varnel.send("say a lot");
        varnel.send(keys::ENTER);
        const bool answered = varnel.wait_for_text(c.shown, 60s);
        expect_bounded_memory(varnel);
        ASSERT_TRUE(answered) << varnel.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HugeChatReply,
    testing::Values(
        HugeReply{"Announced200MiB", [] { return Reply::repeated(200, REPLY_START + "aaaa", 200 * MIB); }},
        HugeReply{"Endless", [] { return Reply::endless(200, "all work and no play "); }},
        HugeReply{"GzipBombOfBlanks",
                  [] { return Reply::gzipped(Reply::repeated(200, " ", std::size_t{4} * 1024 * MIB)); }}),
    [](const auto& reply) { return std::string(reply.param.name); });

// Replies within the body limit whose shape costs far more than their bytes
// if read naively: nesting, millions of tiny entries, compression, a huge
// error body that is not UTF-8. Each must keep the peak below the bound.

struct ShapedReply {
    const char* name;
    std::function<Reply()> reply; // made when the test runs: some bodies are large
    std::string_view shown;       // on the scanning screen or the model list
};

void PrintTo(const ShapedReply& reply, std::ostream* out) { *out << reply.name; }

class ModelListOfAnyShape : public testing::TestWithParam<ShapedReply> {};

TEST_P(ModelListOfAnyShape, KeepsMemoryBounded) {
    FakeService service;
    const Reply listing = GetParam().reply();
    // The connection test asks the same path; a success is not read.
    std::atomic<bool> tested = false;
    service.on("GET", "/v1/models", [&](const fake::RecordedRequest&) {
        return tested.exchange(true) || listing.status >= 400 ? listing : Reply::json(200, "[]");
    });
    Varnel varnel(measured(service));
    ASSERT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
    const bool scan_ended = varnel.wait_for(
        [](const Screen& screen) {
            return screen.contains("Error: ") || screen.contains("Connection failed") || screen.contains(MODEL_SCREEN);
        },
        90s);
    expect_bounded_memory(varnel);
    ASSERT_TRUE(scan_ended) << varnel.describe();
    EXPECT_TRUE(varnel.screen().contains(GetParam().shown)) << varnel.screen().dump();
    EXPECT_FALSE(varnel.wait_exit(0ms).has_value()) << varnel.describe();
}

const std::string_view NOT_JSON = "Error: Failed to parse response as JSON: ";

INSTANTIATE_TEST_SUITE_P(
    Replies, ModelListOfAnyShape,
    testing::Values(
        ShapedReply{"UnclosedArrays", [] { return Reply::repeated(200, "[", BODY_LIMIT); }, NOT_JSON},
        ShapedReply{"NestedObjects", [] { return Reply::repeated(200, R"({"a":)", BODY_LIMIT); }, NOT_JSON},
        // Complete entries in their array form: the strict reading's shape. It
        // refuses more than a listing may hold, and so does the lenient
        // reading, which lists none of them but counts every entry of data. A
        // quarter of the limit holds more than a listing may, and reading it
        // twice is slow under the sanitizers.
        ShapedReply{"MillionsOfEntriesUnderData",
                    [] {
                        return Reply::json(
                            200, list_body(R"({"object":"list","data":[)", R"(["m","",0,""])", "]}", BODY_LIMIT / 4));
                    },
                    NOT_JSON},
        ShapedReply{"MillionsOfIdsUnderData",
                    [] { return Reply::json(200, list_body(R"({"data":[)", R"({"id":"m"})", "]}")); }, NOT_JSON},
        ShapedReply{"MillionsOfStrings", [] { return Reply::json(200, list_body("[", R"("m")", "]")); }, NOT_JSON},
        // A quarter of the limit is enough to pass the most names kept, and
        // the strict reading, which skips them all, is slow under the sanitizers.
        ShapedReply{"MillionsOfNames",
                    [] {
                        std::string body = "{";
                        for (std::size_t i = 0; body.size() < BODY_LIMIT / 4; ++i) {
                            body += '"' + std::to_string(i) + "\":0,";
                        }
                        body.back() = '}';
                        return Reply::json(200, std::move(body));
                    },
                    NOT_JSON},
        ShapedReply{"GzipBombOfBlanks",
                    [] { return Reply::gzipped(Reply::repeated(200, " ", std::size_t{4} * 1024 * MIB)); },
                    "Error: Failed to read response text"},
        ShapedReply{"GzipListSentUnasked",
                    [] { return Reply::gzipped(Reply::json(200, fake::default_model_list(5))); },
                    "Available Models (1/5 - 5 shown)"},
        ShapedReply{"NotUtf8", [] { return Reply::repeated(200, "\xFF", 60 * MIB); },
                    "Error: Failed to read response text"},
        // The connection test's: the scan ends there.
        ShapedReply{"NotUtf8ErrorBody", [] { return Reply::repeated(500, "\xFF", 60 * MIB); },
                    "Connection failed - Check API key and URL"},
        // The lexer holds a string token twice while it reads it.
        ShapedReply{"OneIdOfTheLongestString",
                    [] { return Reply::json(200, "[\"" + std::string(8 * MIB, 'm') + "\"]"); },
                    "Available Models (1/1 - 1 shown)"},
        ShapedReply{"OneIdOfTheWholeBody",
                    [] { return Reply::json(200, "[\"" + std::string(BODY_LIMIT - 4, 'm') + "\"]"); }, NOT_JSON},
        ShapedReply{"UnclosedString", [] { return Reply::json(200, '"' + std::string(BODY_LIMIT - 1, 's')); },
                    NOT_JSON}),
    [](const auto& reply) { return std::string(reply.param.name); });

// A 60 MiB error body that is not UTF-8 turns into a few KiB of text in
// every place it shows: the diagnostic line, the scan's status and the
// conversation, and so in every later chat request.
TEST(HostileServiceTest, AHugeErrorBodyIsCutWhereverItShows) {
    FakeService service;
    const Reply huge = Reply::repeated(500, "\xFF", 60 * MIB);
    constexpr std::size_t SHOWN_AT_MOST = 8 * 1024;
    // Counted as the text it became: each byte is the three of U+FFFD.
    const std::string cut_note = "[cut: 188743680 bytes in all]";

    // The connection test's diagnostic line.
    service.on("GET", "/v1/models", huge);
    Varnel varnel(measured(service));
    ASSERT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
    ASSERT_TRUE(varnel.wait_for_text("Connection failed - Check API key and URL", 30s)) << varnel.describe();
    const std::string output = varnel.output();
    const std::size_t line = output.find("DEBUG: Error response: \uFFFD\uFFFD");
    ASSERT_NE(line, std::string::npos) << output.substr(0, 2000);
    const std::size_t line_end = output.find("\r\n", line); // the terminal's line end
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_LT(line_end - line, SHOWN_AT_MOST);
    EXPECT_TRUE(std::string_view(output).substr(line, line_end - line).ends_with(cut_note))
        << output.substr(line_end - 200, 200);

    // The listing's status.
    service.reset();
    std::atomic<bool> tested = false;
    service.on("GET", "/v1/models", [&](const fake::RecordedRequest&) {
        return tested.exchange(true) ? huge : Reply::json(200, "[]");
    });
    varnel.send(keys::ESC);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(std::string(keys::ENTER) + std::string(keys::ENTER));
    ASSERT_TRUE(varnel.wait_for_text("Error: API request failed: 500 Internal Server Error - \uFFFD\uFFFD", 30s))
        << varnel.describe();

    // The conversation, and the next request that carries it.
    service.reset();
    service.on("POST", "/v1/chat/completions", huge);
    varnel.send(keys::ESC);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    ASSERT_TRUE(confirm_setup(varnel)) << varnel.describe();
    ASSERT_TRUE(open_chat(varnel)) << varnel.describe();
    varnel.send("tell me");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("ASSISTANT: API Error: Chat request failed: 500 Internal Server Error", 30s))
        << varnel.describe();
    service.reset();
    varnel.send("again");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("ASSISTANT: Echo: again")) << varnel.describe();
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    const std::string& resent = requests.back().body;
    EXPECT_LT(resent.size(), SHOWN_AT_MOST) << "the error entry is sent back whole";
    EXPECT_NE(resent.find(cut_note), std::string::npos) << resent.substr(0, 300);
    expect_bounded_memory(varnel);
}

// glibc's ISO-2022-CN-EXT takes a trailing shift-out whole before it calls it
// invalid; the decoder once went on past the end of the body and showed what
// lay behind it in memory (the Authorization header among it).
TEST(HostileServiceTest, ABodyThatEndsInTheMiddleOfAShiftIsShownWithAReplacement) {
    const struct {
        const char* name;
        bool test_passes;
        std::string_view shown;
    } cases[] = {
        {"the connection test's error body", false, "Connection failed - Check API key and URL"},
        {"the listing's error body", true, "Error: API request failed: 401 Unauthorized - denied\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        const Reply denied = Reply::text(401, "denied\x0E", "application/json; charset=iso-2022-cn-ext");
        std::atomic<bool> tested = false;
        service.on("GET", "/v1/models", [&](const fake::RecordedRequest&) {
            const bool first = !tested.exchange(true);
            return first && c.test_passes ? Reply::json(200, "[]") : denied;
        });
        Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-do-not-show-me"));
        ASSERT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
        ASSERT_TRUE(varnel.wait_for_text(c.shown)) << varnel.describe();
        if (!c.test_passes) {
            EXPECT_NE(varnel.output().find("DEBUG: Error response: denied\uFFFD\r\n"), std::string::npos)
                << varnel.output();
        }
        EXPECT_EQ(varnel.output().find("sk-do-not-show-me"), std::string::npos);
        EXPECT_EQ(varnel.output().find("Bearer"), std::string::npos);
        EXPECT_FALSE(varnel.wait_exit(0ms).has_value()) << varnel.describe();
    }
}

// Outside text in the diagnostic lines is shown, never obeyed: the terminal
// keeps its title and clipboard, and a password in the URL stays hidden.
TEST(HostileServiceTest, DiagnosticLinesShowOutsideTextHarmlessly) {
    FakeService service;
    service.on("GET", "/v1/models",
               Reply::text(401, "\x1b]0;PWNED\x07\x1b]52;c;ZXZpbA==\x07\r\nDEBUG: forged\xC2\x9B" "2J",
                           "text/plain"));
    const std::string url = "http://alice:s3cr@t@" + service.url().substr(7);
    Varnel varnel(Options().set("API_URL", url).set("API_KEY", "sk-any"));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    // The URL screen shows the URL as entered, password and all: the user is
    // confirming it. Only the diagnostic lines must not.
    const std::string output_before = varnel.output();
    EXPECT_NE(output_before.find("DEBUG: Loaded API URL: http://***@" + service.url().substr(7) + "\r\n"),
              std::string::npos)
        << output_before;
    EXPECT_EQ(output_before.substr(0, output_before.find("DEBUG: Loaded API Key")).find("s3cr"), std::string::npos);

    // Now the service the URL names, without the user-info.
    varnel.send(backspaces(url.size()) + service.url() + std::string(keys::ENTER));
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Connection failed - Check API key and URL")) << varnel.describe();
    const std::string output = varnel.output();
    EXPECT_NE(output.find("DEBUG: Error response: \\x1b]0;PWNED\\x07\\x1b]52;c;ZXZpbA==\\x07\\x0d\\x0a"
                          "DEBUG: forged\\u009b2J\r\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(output.find("\x1b]52;"), std::string::npos);
    EXPECT_EQ(output.find("\xC2\x9B"), std::string::npos);
}

} // namespace
} // namespace varnel::e2e
