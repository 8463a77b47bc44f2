#include "app/exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/keys.h"
#include "support/fake_service.h"

namespace varnel {
namespace {

using fake::FakeService;
using fake::Reply;

// Nothing listens on port 1 of the loopback address: the connection is refused.
constexpr const char* UNREACHABLE = "http://127.0.0.1:1/v1";

// A client whose "DEBUG: " lines go to a scratch file instead of the test log.
class ExchangeTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (diagnostics_ != nullptr) std::fclose(diagnostics_);
    }

    api::ApiClient client_for(const std::string& url, const std::string& key = "sk-test") {
        if (diagnostics_ == nullptr) diagnostics_ = std::tmpfile();
        api::ApiClient::Options options;
        options.diagnostics = diagnostics_;
        Result<api::ApiClient> client = api::ApiClient::create(url, key, options);
        if (!client) throw std::runtime_error(client.error().full_description());
        return std::move(*client);
    }

    static std::string model_list(const std::vector<std::string>& ids) {
        nlohmann::ordered_json data = nlohmann::ordered_json::array();
        for (const std::string& id : ids) {
            data.push_back({{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "system"}});
        }
        return nlohmann::ordered_json{{"object", "list"}, {"data", data}}.dump();
    }

    static std::string chat_reply(const std::vector<std::string>& contents) {
        nlohmann::ordered_json choices = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < contents.size(); ++i) {
            choices.push_back({{"index", i},
                               {"message", {{"role", "assistant"}, {"content", contents[i]}}},
                               {"finish_reason", "stop"}});
        }
        return nlohmann::ordered_json{{"id", "chatcmpl-1"},
                                      {"object", "chat.completion"},
                                      {"created", 1700000000},
                                      {"model", "m"},
                                      {"choices", choices},
                                      {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}}}
            .dump();
    }

    // The bodies of the chat requests the service received, as JSON.
    static std::vector<nlohmann::json> chat_requests(const FakeService& service) {
        std::vector<nlohmann::json> bodies;
        for (const fake::RecordedRequest& request : service.requests()) {
            if (request.method == "POST") bodies.push_back(nlohmann::json::parse(request.body));
        }
        return bodies;
    }

    static App scanning(std::vector<std::string> models = {}, std::uint16_t progress = 0) {
        App app;
        app.screen = Screen::Scanning;
        app.status = "connecting";
        app.models = std::move(models);
        app.progress = progress;
        return app;
    }

    static App chatting(std::size_t earlier_messages = 0) {
        App app;
        app.screen = Screen::Chat;
        app.selected_model = "gpt-4o-mini";
        for (std::size_t i = 0; i < earlier_messages; ++i) {
            app.messages.push_back({i % 2 == 0 ? "user" : "assistant", "earlier " + std::to_string(i)});
        }
        app.chat_scroll.first = 0;
        return app;
    }

    std::FILE* diagnostics_ = nullptr;
};

// ---------------------------------------------------------------------------
// Model scan
// ---------------------------------------------------------------------------

TEST_F(ExchangeTest, ScanFailuresStayOnScanningWithTheirText) {
    FakeService::Options with_key;
    with_key.api_key = "sk-right";
    FakeService guarded(with_key);
    FakeService failing_list;
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The connection test and the listing ask for the same path: only the
    // second request fails.
    failing_list.on("GET", "/v1/models", [calls](const fake::RecordedRequest&) {
        return ++*calls == 1 ? Reply::json(200, model_list({"a"})) : Reply::json(500, R"({"error":"boom"})");
    });

    const struct {
        const char* name;
        std::string url;
        std::string status;
    } cases[] = {
        {"service refuses the key", guarded.url(), "Connection failed - Check API key and URL"},
        {"nothing listens", UNREACHABLE, "Error: Failed to test connection"},
        {"listing fails", failing_list.url(),
         "Error: API request failed: 500 Internal Server Error - {\"error\":\"boom\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint16_t progress : {0, 100}) {
            *calls = 0;
            App app = scanning({"kept-1", "kept-2"}, progress);
            app.model_cursor.selected_index = 1;
            run_model_scan(app, client_for(c.url, "sk-wrong"));

            EXPECT_EQ(app.status, c.status);
            EXPECT_EQ(app.screen, Screen::Scanning);
            EXPECT_EQ(app.models, (std::vector<std::string>{"kept-1", "kept-2"}));
            EXPECT_EQ(app.model_cursor.selected_index, 1u);
            EXPECT_EQ(app.progress, progress);
        }
    }
}

TEST_F(ExchangeTest, ScanSortsByBytesAndMovesToTheList) {
    const struct {
        const char* name;
        std::vector<std::string> listed, sorted;
    } cases[] = {
        {"upper case first, duplicates kept", {"b", "a", "B", "a"}, {"B", "a", "a", "b"}},
        {"bytes above 0x7F after ASCII",
         {"\xC3\xA9" "clair", "zeta", "Zulu", "a"},
         {"Zulu", "a", "zeta", "\xC3\xA9" "clair"}},
        {"a prefix before the longer name", {"gpt-4o-mini", "gpt-4o", "gpt-4"}, {"gpt-4", "gpt-4o", "gpt-4o-mini"}},
        {"one entry", {"only"}, {"only"}},
        {"no entries", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.on("GET", "/v1/models", Reply::json(200, model_list(c.listed)));
        App app = scanning({"from", "an", "earlier", "scan"});

        run_model_scan(app, client_for(service.url()));

        EXPECT_EQ(app.models, c.sorted);
        EXPECT_EQ(app.status, "complete");
        EXPECT_EQ(app.screen, Screen::ModelSelect);
        EXPECT_EQ(app.progress, 100);
        EXPECT_EQ(service.requests().size(), 2u); // the test, then the listing
    }
}

// A later scan may bring a shorter list than the one the cursor was moved over.
TEST_F(ExchangeTest, ScanBringsTheCursorIntoTheNewList) {
    const struct {
        const char* name;
        std::size_t index, scroll, count;
        std::size_t want_index, want_scroll;
    } cases[] = {
        {"still valid: kept", 3, 1, 5, 3, 1},
        {"still valid in a longer list: kept", 19, 12, 30, 19, 12},
        {"beyond a short list: the last entry, window at the top", 19, 12, 5, 4, 0},
        {"beyond a longer list: the last entry on the bottom row", 19, 12, 15, 14, 7},
        {"one past the end", 5, 0, 5, 4, 0},
        {"empty list", 10, 5, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.on("GET", "/v1/models", Reply::json(200, model_list(fake::default_model_ids(c.count))));
        App app = scanning(std::vector<std::string>(20, "old"), 100);
        app.model_cursor.selected_index = c.index;
        app.model_cursor.scroll = c.scroll;

        run_model_scan(app, client_for(service.url()));

        ASSERT_EQ(app.models.size(), c.count);
        EXPECT_EQ(app.model_cursor.selected_index, c.want_index);
        EXPECT_EQ(app.model_cursor.scroll, c.want_scroll);
        // Enter now always lands on a real entry.
        handle_model_select(app, term::KeyCode::named(term::KeyName::Enter));
        EXPECT_EQ(app.screen, c.count == 0 ? Screen::ModelSelect : Screen::Chat);
    }
}

TEST_F(ExchangeTest, ScanAfterEscStartsOverWithANewClient) {
    FakeService service;
    App app = scanning();
    run_model_scan(app, client_for(service.url()));
    ASSERT_EQ(app.screen, Screen::ModelSelect);
    const std::vector<std::string> first = app.models;

    EXPECT_EQ(handle_model_select(app, term::KeyCode::named(term::KeyName::Esc)), Effect::DropClient);
    EXPECT_EQ(app.screen, Screen::UrlInput);

    app.screen = Screen::Scanning;
    app.status = "connecting";
    run_model_scan(app, client_for(UNREACHABLE));
    EXPECT_EQ(app.status, "Error: Failed to test connection");
    EXPECT_EQ(app.models, first);
    EXPECT_EQ(app.progress, 100);
}

// ---------------------------------------------------------------------------
// Chat exchange
// ---------------------------------------------------------------------------

TEST_F(ExchangeTest, ChatAppendsTheLineAndTheReplyOrWhatStandsForIt) {
    const struct {
        const char* name;
        Reply reply;
        std::string appended;
    } cases[] = {
        {"first of two choices", Reply::json(200, chat_reply({"first\nline two", "second"})), "first\nline two"},
        {"an empty reply stays empty", Reply::json(200, chat_reply({""})), ""},
        {"no choices", Reply::json(200, chat_reply({})), "No response received from API"},
        {"refused", Reply::json(429, R"({"error":"slow down"})"),
         "API Error: Chat request failed: 429 Too Many Requests - {\"error\":\"slow down\"}"},
        {"unreadable reply", Reply::json(200, R"({"id":)"), "API Error: Failed to parse chat response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.on("POST", "/v1/chat/completions", c.reply);
        App app = chatting(4);
        app.input = "hello there";

        run_chat_exchange(app, client_for(service.url()));

        ASSERT_EQ(app.messages.size(), 6u);
        EXPECT_EQ(app.messages[4], (ChatMessage{"user", "hello there"}));
        EXPECT_EQ(app.messages[5], (ChatMessage{"assistant", c.appended}));
        EXPECT_EQ(app.input, "");
        EXPECT_EQ(app.chat_scroll.first, 5u);
        EXPECT_EQ(app.screen, Screen::Chat);
    }
}

TEST_F(ExchangeTest, ChatRequestCarriesTheWholeConversation) {
    FakeService service;
    App app = chatting(2);
    app.input = "what is 2+2?";

    run_chat_exchange(app, client_for(service.url()));

    const std::vector<nlohmann::json> sent = chat_requests(service);
    ASSERT_EQ(sent.size(), 1u);
    const nlohmann::json& body = sent[0];
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["max_tokens"], 1000);
    EXPECT_NEAR(body["temperature"].get<double>(), 0.7, 1e-6);
    const nlohmann::json expected_messages = nlohmann::json::array({
        {{"role", "user"}, {"content", "earlier 0"}},
        {{"role", "assistant"}, {"content", "earlier 1"}},
        {{"role", "user"}, {"content", "what is 2+2?"}},
    });
    EXPECT_EQ(body["messages"], expected_messages);
    EXPECT_EQ(app.messages.back(), (ChatMessage{"assistant", "Echo: what is 2+2?"}));
}

TEST_F(ExchangeTest, FailedSendIsSentBackAsTheAssistantsWord) {
    FakeService service;
    App app = chatting();
    app.input = "hi";
    run_chat_exchange(app, client_for(UNREACHABLE));
    ASSERT_EQ(app.messages.size(), 2u);
    EXPECT_EQ(app.messages[1], (ChatMessage{"assistant", "API Error: Failed to send chat request"}));
    EXPECT_EQ(app.chat_scroll.first, 1u);

    app.input = "again";
    run_chat_exchange(app, client_for(service.url()));

    const std::vector<nlohmann::json> sent = chat_requests(service);
    ASSERT_EQ(sent.size(), 1u);
    const nlohmann::json expected_messages = nlohmann::json::array({
        {{"role", "user"}, {"content", "hi"}},
        {{"role", "assistant"}, {"content", "API Error: Failed to send chat request"}},
        {{"role", "user"}, {"content", "again"}},
    });
    EXPECT_EQ(sent[0]["messages"], expected_messages);
    EXPECT_EQ(app.messages.size(), 4u);
    EXPECT_EQ(app.chat_scroll.first, 3u);
}

} // namespace
} // namespace varnel
