#include "app/app.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/sandbox.h"

namespace varnel {
namespace {

using namespace testing_support;

struct Created {
    App app;
    std::string diagnostics;
};

Created create_app() {
    std::FILE* out = std::tmpfile();
    Created created{App::create(out), {}};
    std::rewind(out);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) created.diagnostics.append(buffer, n);
    std::fclose(out);
    return created;
}

TEST(AppCreateTest, ReadsTheSettingsFromTheEnvironment) {
    const struct {
        const char* name;
        std::optional<std::string> url, key;
        std::string want_url, want_key, diagnostics;
    } cases[] = {
        {"neither set", std::nullopt, std::nullopt, "https://api.openai.com/v1", "",
         "DEBUG: Loaded API URL: https://api.openai.com/v1\nDEBUG: Loaded API Key length: 0\n"},
        {"empty URL is kept, not defaulted", "", std::nullopt, "", "",
         "DEBUG: Loaded API URL: \nDEBUG: Loaded API Key length: 0\n"},
        {"URL that is not UTF-8 counts as absent", "http://bad\xFF/", "k", "https://api.openai.com/v1", "k",
         "DEBUG: Loaded API URL: https://api.openai.com/v1\nDEBUG: Loaded API Key length: 1\n"},
        {"key length is in bytes", "http://local/v1", "abcdefgh\xC3\xA9j", "http://local/v1", "abcdefgh\xC3\xA9j",
         "DEBUG: Loaded API URL: http://local/v1\nDEBUG: Loaded API Key length: 11\n"},
        {"key that is not UTF-8 counts as absent", std::nullopt, "k\xC3", "https://api.openai.com/v1", "",
         "DEBUG: Loaded API URL: https://api.openai.com/v1\nDEBUG: Loaded API Key length: 0\n"},
        // The start-up line is on the screen: a password in the URL is not.
        {"password in the URL is shown masked, and kept", "http://me:s3cret@local/v1", "", "http://me:s3cret@local/v1",
         "", "DEBUG: Loaded API URL: http://***@local/v1\nDEBUG: Loaded API Key length: 0\n"},
        {"control characters in the URL are shown as escapes", "http://local/\x1b[2Jv1", "",
         "http://local/\x1b[2Jv1", "", "DEBUG: Loaded API URL: http://local/\\x1b[2Jv1\nDEBUG: Loaded API Key length: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard guard({"API_URL", "API_KEY"});
        if (c.url) ::setenv("API_URL", c.url->c_str(), 1);
        if (c.key) ::setenv("API_KEY", c.key->c_str(), 1);

        const Created created = create_app();

        EXPECT_EQ(created.app.api_url, c.want_url);
        EXPECT_EQ(created.app.api_key, c.want_key);
        EXPECT_EQ(created.diagnostics, c.diagnostics);
        // Values from the environment are shown for confirmation, never skipped.
        EXPECT_EQ(created.app.screen, Screen::UrlInput);
    }
}

TEST(AppCreateTest, EverythingElseStartsEmpty) {
    EnvGuard guard({"API_URL", "API_KEY"});
    ::setenv("API_URL", "http://u", 1);
    ::setenv("API_KEY", "k", 1);
    const App app = create_app().app;

    EXPECT_EQ(app.screen, Screen::UrlInput);
    EXPECT_FALSE(app.should_quit);
    EXPECT_EQ(app.status, "");
    EXPECT_EQ(app.progress, 0);
    EXPECT_TRUE(app.models.empty());
    EXPECT_EQ(app.model_cursor.selected_index, 0u);
    EXPECT_EQ(app.model_cursor.scroll, 0u);
    EXPECT_EQ(app.selected_model, "");
    EXPECT_TRUE(app.messages.empty());
    EXPECT_EQ(app.input, "");
    EXPECT_EQ(app.chat_scroll.first, 0u);
    static_assert(sizeof(Screen) == 1);
}

} // namespace
} // namespace varnel
