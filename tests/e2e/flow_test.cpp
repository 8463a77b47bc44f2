// The whole program against the fake service on loopback: setup, scan, model
// list and conversation, and keys typed while an exchange is in flight.

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The five default models, as the list shows them.
const std::vector<std::string> SORTED_MODELS = {"gpt-4o", "gpt-4o-mini", "llama-3.1-8b-instruct",
                                                "mistral-small-latest", "qwen2.5-coder-32b"};

// Inside the boxes of an 80 x 24 terminal: the list's first item and the
// conversation's first line are at column 3 of row 6 and row 3, and both are
// 74 columns wide.
constexpr int INNER_X = 3;
constexpr int INNER_WIDTH = 74;
constexpr int FIRST_MODEL_ROW = 6;
constexpr int FIRST_MESSAGE_ROW = 3;

std::string padded(std::string_view text) {
    return std::string(text) + std::string(INNER_WIDTH - text.size(), ' ');
}

std::vector<RecordedRequest> wait_for_requests(const FakeService& service, std::size_t count) {
    for (int i = 0; i < 1000 && service.requests().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return service.requests();
}

void expect_headers(const RecordedRequest& request, bool post) {
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-e2e-key");
    EXPECT_EQ(request.header("X-Title"), "Varnel");
    EXPECT_FALSE(request.header("HTTP-Referer").value_or("").empty());
    EXPECT_EQ(request.header("Content-Type"), post ? std::optional<std::string>("application/json") : std::nullopt);
}

TEST(WholeFlow, FromTheUrlToTwoRepliesSendingExactlyTheConversation) {
    FakeService service(FakeService::Options{.api_key = "sk-e2e-key"});
    Varnel varnel;

    // The URL screen offers the default; it is replaced by the fake service's.
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    EXPECT_EQ(varnel.screen().column_of(6, "https://api.openai.com/v1 "), INNER_X);
    varnel.send(backspaces(std::string_view("https://api.openai.com/v1").size()) + service.url());
    ASSERT_TRUE(varnel.wait_for_text(service.url())) << varnel.describe();
    varnel.send(keys::ENTER);

    // The key is typed masked.
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    varnel.send("sk-e2e-key");
    ASSERT_TRUE(varnel.wait_for_text("**********")) << varnel.describe();
    EXPECT_EQ(varnel.screen().text(INNER_X, 6, 11), "********** ");
    EXPECT_FALSE(varnel.screen().contains("e2e"));
    varnel.send(keys::ENTER);

    // The scan shows the models sorted, the first one highlighted.
    ASSERT_TRUE(varnel.wait_for_text("Available Models (1/5 - 5 shown)")) << varnel.describe();
    Screen screen = varnel.screen();
    for (std::size_t i = 0; i < SORTED_MODELS.size(); ++i) {
        EXPECT_EQ(screen.text(INNER_X, FIRST_MODEL_ROW + static_cast<int>(i), INNER_WIDTH), padded(SORTED_MODELS[i]))
            << screen.dump();
    }
    for (int x : {INNER_X, INNER_X + INNER_WIDTH - 1}) {
        const ScreenCell& highlighted = screen.cell(x, FIRST_MODEL_ROW);
        EXPECT_EQ(highlighted.fg, BLACK);
        EXPECT_EQ(highlighted.bg, YELLOW);
        EXPECT_FALSE(highlighted.bold); // bold black turns gray where bold brightens
        EXPECT_EQ(screen.cell(x, FIRST_MODEL_ROW + 1).fg, std::nullopt); // the terminal's own foreground
        EXPECT_EQ(screen.cell(x, FIRST_MODEL_ROW + 1).bg, std::nullopt);
    }

    varnel.send(keys::DOWN);
    ASSERT_TRUE(varnel.wait_for_text("Available Models (2/5 - 5 shown)")) << varnel.describe();
    EXPECT_EQ(varnel.screen().cell(INNER_X, FIRST_MODEL_ROW + 1).bg, YELLOW);
    ASSERT_TRUE(open_chat(varnel)) << varnel.describe();
    EXPECT_TRUE(varnel.screen().contains("💬 Chat - gpt-4o-mini")) << varnel.describe();
    EXPECT_TRUE(varnel.screen().contains("Conversation (1/0 - 0 shown)")) << varnel.describe();

    // Each reply comes with its line; the window then starts at the reply.
    varnel.send("Hello there");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (2/2 - 1 shown)")) << varnel.describe();
    EXPECT_EQ(varnel.screen().text(INNER_X, FIRST_MESSAGE_ROW, INNER_WIDTH), padded("ASSISTANT: Echo: Hello there"));
    varnel.send("How are you?");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (4/4 - 1 shown)")) << varnel.describe();
    EXPECT_EQ(varnel.screen().text(INNER_X, FIRST_MESSAGE_ROW, INNER_WIDTH),
              padded("ASSISTANT: Echo: How are you?"));

    varnel.send(keys::HOME);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (1/4 - 4 shown)")) << varnel.describe();
    screen = varnel.screen();
    const std::pair<std::string_view, int> lines[] = {{"USER: Hello there", GREEN},
                                                      {"ASSISTANT: Echo: Hello there", BLUE},
                                                      {"USER: How are you?", GREEN},
                                                      {"ASSISTANT: Echo: How are you?", BLUE}};
    for (int i = 0; i < 4; ++i) {
        const int y = FIRST_MESSAGE_ROW + i;
        EXPECT_EQ(screen.text(INNER_X, y, INNER_WIDTH), padded(lines[i].first)) << screen.dump();
        EXPECT_EQ(screen.cell(INNER_X, y).fg, lines[i].second) << lines[i].first;
    }

    // Two looks at /models, then one post per line, each with the whole
    // conversation so far.
    const std::vector<RecordedRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].path, "/v1/models");
        EXPECT_EQ(requests[i].body, "");
        expect_headers(requests[i], false);
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/v1/chat/completions");
        expect_headers(requests[i], true);
    }
    EXPECT_EQ(requests[2].body, R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Hello there"}],)"
                                R"("max_tokens":1000,"temperature":0.7})");
    EXPECT_EQ(requests[3].body, R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Hello there"},)"
                                R"({"role":"assistant","content":"Echo: Hello there"},)"
                                R"({"role":"user","content":"How are you?"}],"max_tokens":1000,"temperature":0.7})");

    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << varnel.describe();
}

// With both settings given: the setup screens are only confirmed.
Options configured(const FakeService& service) {
    return Options().set("API_URL", service.url()).set("API_KEY", "sk-e2e-key");
}

// Varnel set up against a service that sends each chat reply, the echo,
// after `delay`.
struct SlowChat {
    explicit SlowChat(std::chrono::milliseconds delay) : varnel(configured(service)) {
        service.on("POST", "/v1/chat/completions", [delay](const RecordedRequest& request) {
            Reply reply = fake::default_chat_reply(request);
            reply.delay = delay;
            return reply;
        });
    }

    // Through the setup to the chat, where `line` is sent: returns once its
    // request has reached the service, the reply still to come.
    testing::AssertionResult send_first_line(std::string_view line) {
        if (!confirm_setup(varnel) || !open_chat(varnel)) return testing::AssertionFailure() << varnel.describe();
        varnel.send(line);
        varnel.send(keys::ENTER);
        // After the scan's two.
        if (wait_for_requests(service, 3).size() != 3) return testing::AssertionFailure() << "the line was not sent";
        return testing::AssertionSuccess();
    }

    FakeService service;
    Varnel varnel;
};

TEST(KeysInFlight, TypedDuringAChatAreHandledAfterItInOrder) {
    SlowChat chat(700ms);
    ASSERT_TRUE(chat.send_first_line("first"));
    Varnel& varnel = chat.varnel;
    varnel.send("second");
    varnel.send(keys::ENTER);
    varnel.send("third");

    ASSERT_TRUE(varnel.wait_for_text("Conversation (4/4 - 1 shown)")) << varnel.describe();
    ASSERT_TRUE(varnel.wait_for_text("third")) << varnel.describe();
    const Screen screen = varnel.screen();
    EXPECT_EQ(screen.text(INNER_X, FIRST_MESSAGE_ROW, INNER_WIDTH), padded("ASSISTANT: Echo: second"));
    EXPECT_EQ(screen.text(INNER_X, 17, INNER_WIDTH), padded("third")) << screen.dump(); // the message box

    const std::vector<RecordedRequest> requests = chat.service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].body.find(R"({"role":"user","content":"first"},)"
                                    R"({"role":"assistant","content":"Echo: first"},)"
                                    R"({"role":"user","content":"second"}])"),
              std::string::npos)
        << requests[3].body;
}

TEST(KeysInFlight, TypedDuringTheScanActOnTheListItBrings) {
    FakeService service;
    Reply slow_list = Reply::json(200, fake::default_model_list(5));
    slow_list.delay = 400ms;
    service.on("GET", "/v1/models", slow_list);
    Varnel varnel(configured(service));
    ASSERT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
    ASSERT_EQ(wait_for_requests(service, 1).size(), 1u); // the scan has begun
    varnel.send(std::string(keys::DOWN) + std::string(keys::DOWN) + std::string(keys::ENTER));

    ASSERT_TRUE(varnel.wait_for_text("💬 Chat - llama-3.1-8b-instruct")) << varnel.describe();
}

TEST(KeysInFlight, EscDuringAChatQuitsAfterTheReplyIsShown) {
    SlowChat chat(500ms);
    ASSERT_TRUE(chat.send_first_line("last words"));
    Varnel& varnel = chat.varnel;
    varnel.send(keys::ESC);

    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << varnel.describe();
    const std::string output = varnel.output();
    const auto reply = output.find("Echo:"); // only the reply holds it
    ASSERT_NE(reply, std::string::npos);
    EXPECT_LT(reply, output.rfind("\x1b[?1049l")); // drawn before the terminal was given back
}

// Stopped and continued while a chat request is under way: the terminal is
// given back and taken again at once, but nothing is drawn until the reply
// has come, since the loop waits for it; the first frame then shows it.
TEST(KeysInFlight, AStopAndAContinueDuringAChatDrawTheScreenAnewWithTheReply) {
    SlowChat chat(1500ms);
    ASSERT_TRUE(chat.send_first_line("meanwhile"));
    Varnel& varnel = chat.varnel;
    varnel.signal(SIGTSTP);
    ASSERT_TRUE(varnel.wait_for([](const Screen& screen) { return !screen.alternate; })) << varnel.describe();
    varnel.signal(SIGCONT);
    ASSERT_TRUE(varnel.wait_for([](const Screen& screen) { return screen.alternate; })) << varnel.describe();
    ASSERT_EQ(varnel.output().find("Echo: meanwhile"), std::string::npos) << "the reply came too soon to tell";

    ASSERT_TRUE(varnel.wait_for_text("Echo: meanwhile")) << varnel.describe();
    const std::string output = varnel.output();
    const auto taken_again = output.rfind("\x1b[?1049h");
    const auto first_frame = output.find("\x1b[?2026h", taken_again);
    ASSERT_NE(first_frame, std::string::npos);
    EXPECT_NE(output.find("Echo: meanwhile", first_frame), std::string::npos) << "a frame before the reply";
}

} // namespace
} // namespace varnel::e2e
