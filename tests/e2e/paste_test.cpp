// Pasting: the terminal delivers the text as keys, all at once. Every one of
// them is handled, in order, and the screen comes out as typing would leave
// it, without a frame for each key.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/fake_service.h"

namespace varnel::e2e {
namespace {

// Letters, digits and spaces in an order that shows any key lost or swapped.
std::string pasted_text(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += std::to_string(i) + (i % 7 == 0 ? " " : "x");
    text.resize(length);
    return text;
}

std::size_t frames(std::string_view output) {
    std::size_t n = 0;
    for (auto at = output.find("\x1b[?25l"); at != std::string_view::npos; at = output.find("\x1b[?25l", at + 1)) ++n;
    return n;
}

TEST(Paste, TenThousandCharactersReachTheUrlWholeAndInOrder) {
    Varnel varnel(Options().set("API_URL", "").set("API_KEY", "k"));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    const std::size_t frames_before = frames(varnel.output());
    const std::string text = pasted_text(10'000);
    varnel.send(text);
    // The box shows the beginning, cut at its edge.
    ASSERT_TRUE(varnel.wait_for([&](const Screen& s) { return s.text(3, 6, 74) == text.substr(0, 74); }))
        << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();

    // Enter saved what the URL held: all of it.
    const auto saved = read_text(varnel.directory() / ".env");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("API_URL=" + text + "\n"), std::string::npos) << "the saved URL differs";
    EXPECT_LT(frames(varnel.output()) - frames_before, 100u) << "a frame for each key";
}

TEST(Paste, TenThousandCharactersGoOutAsOneChatLine) {
    fake::FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-k"));
    ASSERT_TRUE(confirm_setup(varnel) && open_chat(varnel)) << varnel.describe();
    const std::string text = pasted_text(10'000);
    varnel.send(text);
    ASSERT_TRUE(varnel.wait_for([&](const Screen& s) { return s.text(3, 17, 74) == text.substr(0, 74); }))
        << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (2/2 - 1 shown)")) << varnel.describe();

    std::string sent;
    for (const auto& request : service.requests()) {
        if (request.method == "POST") sent = nlohmann::json::parse(request.body)["messages"][0]["content"];
    }
    EXPECT_EQ(sent.size(), text.size());
    EXPECT_TRUE(sent == text) << "the line that went out differs from the paste";
}

} // namespace
} // namespace varnel::e2e
