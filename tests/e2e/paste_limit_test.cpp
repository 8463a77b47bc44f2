// The bounds of what a paste brings, as the README and the manual give them:
// a paste holds at most 1 MiB of text, and so does the line being typed. The
// unit tests take their sizes from the constants; this one states the figure.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/fake_service.h"

namespace varnel::e2e {
namespace {

constexpr std::size_t MIB = 1'048'576;

std::vector<std::string> chat_lines(const fake::FakeService& service) {
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) {
        if (request.method == "POST") sent.push_back(nlohmann::json::parse(request.body)["messages"].back()["content"]);
    }
    return sent;
}

TEST(PasteLimit, AChatLineTakesTheFirstMebibyteOfAPaste) {
    fake::FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-k"));
    ASSERT_TRUE(confirm_setup(varnel) && open_chat(varnel)) << varnel.describe();
    // Digits in an order that shows where the text was cut.
    std::string text;
    for (std::size_t i = 0; text.size() < MIB + 4096; ++i) text += std::to_string(i) + ' ';
    std::string paste = "\x1b[200~";
    paste += text;
    paste += "\x1b[201~";
    varnel.send(paste);
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (2/2 - 1 shown)")) << varnel.describe();
    const std::vector<std::string> sent = chat_lines(service);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), MIB);
    EXPECT_TRUE(sent[0] == text.substr(0, MIB)) << "not the paste's first 1 MiB";
}

} // namespace
} // namespace varnel::e2e
