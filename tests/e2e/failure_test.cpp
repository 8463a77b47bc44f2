// Failures of the service as the user sees them: the scan stops with its
// reason and can be tried again; a failed chat becomes a line of the
// conversation and the conversation goes on.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/palette.h"
#include "support/fake_service.h"

namespace varnel::e2e {
namespace {

using fake::FakeService;
using fake::RecordedRequest;
using fake::Reply;

using namespace testing_support::palette;

// A loopback port on which nothing listens.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One way a scan fails, and how the user puts it right from the URL screen
// (the service is told what it needs first).
struct ScanFailure {
    const char* name;
    std::string_view status;
    std::function<Options(FakeService&)> start;
    std::function<std::string(FakeService&)> correct;
};

const ScanFailure SCAN_FAILURES[] = {
    {"RejectedKey", "Connection failed - Check API key and URL",
     [](FakeService& service) {
         return Options().set("API_URL", service.url()).set("API_KEY", "sk-wrong");
     },
     [](FakeService&) {
         // Back to the key screen, the right key this time.
         return std::string(keys::ENTER) + backspaces(8) + "sk-right" + std::string(keys::ENTER);
     }},
    {"UnreachablePort", "Error: Failed to test connection",
     [](FakeService&) {
         return Options()
             .set("API_URL", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1")
             .set("API_KEY", "sk-right");
     },
     [](FakeService& service) {
         return backspaces(std::string_view("http://127.0.0.1:00000/v1").size()) + service.url() +
                std::string(keys::ENTER) + std::string(keys::ENTER);
     }},
    {"ListingFails", "Error: API request failed: 500 Internal Server Error - boom",
     [](FakeService& service) {
         auto calls = std::make_shared<std::atomic<int>>(0);
         service.on("GET", "/v1/models", [calls](const RecordedRequest&) {
             return ++*calls == 1 ? Reply::json(200, fake::default_model_list(5)) : Reply::json(500, "boom");
         });
         return Options().set("API_URL", service.url()).set("API_KEY", "sk-right");
     },
     [](FakeService& service) {
         service.reset();
         return std::string(keys::ENTER) + std::string(keys::ENTER);
     }},
};

void PrintTo(const ScanFailure& failure, std::ostream* out) { *out << failure.name; }

class ScanFails : public testing::TestWithParam<ScanFailure> {};

TEST_P(ScanFails, ShowsWhyAndAFreshScanAfterEscSucceeds) {
    const ScanFailure& failure = GetParam();
    FakeService service(FakeService::Options{.api_key = "sk-right"});
    Varnel varnel(failure.start(service));

    ASSERT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
    ASSERT_TRUE(varnel.wait_for_text(failure.status)) << varnel.describe();
    const Screen screen = varnel.screen();
    EXPECT_EQ(screen.column_of(8, failure.status), 3) << screen.dump();
    EXPECT_EQ(screen.cell(3, 8).fg, CYAN);
    EXPECT_TRUE(screen.contains(SCANNING_SCREEN));
    EXPECT_TRUE(screen.contains("0%"));

    // Nothing retries by itself.
    const std::size_t requests = service.requests().size();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(service.requests().size(), requests);

    varnel.send(keys::ESC);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(failure.correct(service));
    ASSERT_TRUE(varnel.wait_for_text("Available Models (1/5 - 5 shown)")) << varnel.describe();
    EXPECT_EQ(service.requests().size(), requests + 2); // a new test and a new listing
    ASSERT_TRUE(open_chat(varnel)) << varnel.describe();
    varnel.send("still there?");
    varnel.send(keys::ENTER);
    EXPECT_TRUE(varnel.wait_for_text("ASSISTANT: Echo: still there?")) << varnel.describe();
}

INSTANTIATE_TEST_SUITE_P(Failures, ScanFails, testing::ValuesIn(SCAN_FAILURES),
                         [](const auto& failure) { return std::string(failure.param.name); });

// One way a chat exchange fails and the line it leaves in the conversation.
struct ChatFailure {
    const char* name;
    Reply reply;
    std::string_view line;
};

const ChatFailure CHAT_FAILURES[] = {
    {"TooManyRequests", Reply::json(429, "busy"),
     "ASSISTANT: API Error: Chat request failed: 429 Too Many Requests - busy"},
    {"NoChoices",
     Reply::json(200, R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[],)"
                      R"("usage":{"prompt_tokens":1,"completion_tokens":0,"total_tokens":1}})"),
     "ASSISTANT: No response received from API"},
    {"NotAChatReply", Reply::text(200, "<html>gateway</html>", "text/html"),
     "ASSISTANT: API Error: Failed to parse chat response"},
};

void PrintTo(const ChatFailure& failure, std::ostream* out) { *out << failure.name; }

class ChatFails : public testing::TestWithParam<ChatFailure> {};

TEST_P(ChatFails, LeavesItsLineAndTheConversationGoesOn) {
    const ChatFailure& failure = GetParam();
    FakeService service;
    service.on("POST", "/v1/chat/completions", failure.reply);
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-any"));
    ASSERT_TRUE(confirm_setup(varnel)) << varnel.describe();
    ASSERT_TRUE(open_chat(varnel)) << varnel.describe();

    varnel.send("hello");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (2/2 - 1 shown)")) << varnel.describe();
    const Screen screen = varnel.screen();
    EXPECT_EQ(screen.column_of(3, failure.line), 3) << screen.dump();
    EXPECT_EQ(screen.cell(3, 3).fg, BLUE);
    EXPECT_EQ(screen.text(3, 17, 5), "     "); // the line was taken out of the message box

    // The failure text goes back to the service as the assistant's turn.
    service.reset();
    varnel.send("again");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("ASSISTANT: Echo: again")) << varnel.describe();
    const std::string assistant_turn =
        R"({"role":"assistant","content":")" + std::string(failure.line.substr(11)) + R"("})";
    EXPECT_NE(service.requests().back().body.find(assistant_turn), std::string::npos)
        << service.requests().back().body;
}

INSTANTIATE_TEST_SUITE_P(Failures, ChatFails, testing::ValuesIn(CHAT_FAILURES),
                         [](const auto& failure) { return std::string(failure.param.name); });

} // namespace
} // namespace varnel::e2e
