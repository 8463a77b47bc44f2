// A service that misbehaves on purpose: bodies without end or of hundreds of
// megabytes, bytes that trip a character set converter, escape sequences
// meant for the terminal. Varnel shows its failure text, keeps its memory
// bounded, writes nothing the terminal would obey, and stays usable.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    varnel.send(keys::ENTER);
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

struct HugeReply {
    const char* name;
    Reply reply;
};

class HugeChatReply : public testing::TestWithParam<HugeReply> {};

TEST_P(HugeChatReply, IsAReplyThatCannotBeParsed) {
    FakeService service;
    service.on("POST", "/v1/chat/completions", GetParam().reply);
    Varnel varnel(measured(service));
    ASSERT_TRUE(confirm_setup(varnel)) << varnel.describe();
    ASSERT_TRUE(open_chat(varnel)) << varnel.describe();
    varnel.send("tell me everything");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("ASSISTANT: API Error: Failed to parse chat response", 30s))
        << varnel.describe();
    expect_bounded_memory(varnel);

    service.reset();
    varnel.send("and now briefly");
    varnel.send(keys::ENTER);
    EXPECT_TRUE(varnel.wait_for_text("ASSISTANT: Echo: and now briefly")) << varnel.describe();
}

// A JSON reply that would be valid if it ended.
const std::string REPLY_START = R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[)"
                                R"({"index":0,"message":{"role":"assistant","content":")";

INSTANTIATE_TEST_SUITE_P(
    Replies, HugeChatReply,
    testing::Values(HugeReply{"Announced200MiB", Reply::repeated(200, REPLY_START + "aaaa", 200 * MIB)},
                    HugeReply{"Endless", Reply::endless(200, "all work and no play ")}),
    [](const auto& reply) { return std::string(reply.param.name); });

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
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ENTER);
        ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
        varnel.send(keys::ENTER);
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
