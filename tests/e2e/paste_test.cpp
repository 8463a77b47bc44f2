// Pasting. A terminal that does not bracket pastes delivers the text as
// keys, all at once: every one of them is handled, in order, and the screen
// comes out as typing would leave it, without a frame for each key. A
// bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~) is text: its line breaks
// and control bytes are never keys.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

std::string bracketed(std::string_view text) { return "\x1b[200~" + std::string(text) + "\x1b[201~"; }

std::vector<std::string> chat_contents(const fake::FakeService& service) {
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) {
        if (request.method != "POST") continue;
        const auto messages = nlohmann::json::parse(request.body)["messages"];
        sent.push_back(messages.back()["content"]);
    }
    return sent;
}

// A block of code copied to the clipboard: the terminal sends CR for each of
// its line breaks. It is one message, sent by the Enter the user types.
// A terminal brackets pastes only when asked; it is asked with the screen and
// told to stop when the screen is given back, so the shell gets plain pastes
// again.
TEST(BracketedPaste, IsAskedForWithTheScreenAndEndedWithIt) {
    Varnel varnel(Options().set("API_URL", "").set("API_KEY", "k"));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    const std::string taken = varnel.output();
    const std::size_t asked = taken.find("\x1b[?2004h");
    ASSERT_NE(asked, std::string::npos) << "bracketed pastes never asked for";
    EXPECT_LT(asked, taken.find("\x1b[?25l")) << "asked for after the first frame";

    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status && status->is_exit(0)) << varnel.describe();
    const std::string output = varnel.output();
    const std::size_t ended = output.rfind("\x1b[?2004l");
    ASSERT_NE(ended, std::string::npos) << "bracketed pastes left on for the shell";
    EXPECT_GT(ended, output.rfind("\x1b[?2004h"));
}

TEST(BracketedPaste, LinesInTheChatAreOneMessage) {
    fake::FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-k"));
    ASSERT_TRUE(confirm_setup(varnel) && open_chat(varnel)) << varnel.describe();
    varnel.send(bracketed("int main() {\r    return 0;\r\r}"));
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (2/2 - 1 shown)")) << varnel.describe();
    EXPECT_EQ(chat_contents(service), std::vector<std::string>{"int main() {\n    return 0;\n\n}"});

    // The conversation shows the message over its lines, indented as it was.
    varnel.send(keys::UP);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (1/2 - 2 shown)")) << varnel.describe();
    const Screen screen = varnel.screen();
    const auto row = screen.row_of("USER: int main() {");
    ASSERT_TRUE(row.has_value()) << varnel.describe();
    const int x = *screen.column_of(*row, "USER:");
    EXPECT_EQ(screen.text(x, *row + 1, 13), "    return 0;");
    EXPECT_EQ(screen.text(x, *row + 2, 13), std::string(13, ' '));
    EXPECT_EQ(screen.text(x, *row + 3, 2), "} ");
}

// A copied block on the URL screen: its second line is not the API key, and
// nothing is saved or sent until the user presses Enter.
TEST(BracketedPaste, LineBreaksOnTheUrlScreenAreDropped) {
    fake::FakeService service;
    Varnel varnel(Options().set("API_URL", "").set("API_KEY", ""));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(bracketed(service.url() + "\rsecond\tline\r"));
    const std::string url = service.url() + "secondline";
    ASSERT_TRUE(varnel.wait_for([&](const Screen& s) { return s.text(3, 6, static_cast<int>(url.size())) == url; }))
        << varnel.describe();
    EXPECT_TRUE(varnel.screen().contains(URL_SCREEN));
    EXPECT_FALSE(std::filesystem::exists(varnel.directory() / ".env")) << "a line break saved the setup";
    EXPECT_TRUE(service.requests().empty());

    // The user's own Enter goes on, with the URL as it shows.
    varnel.send(backspaces(10) + std::string(keys::ENTER));
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    const auto saved = read_text(varnel.directory() / ".env");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("API_URL=" + service.url() + "\n"), std::string::npos) << *saved;
    EXPECT_NE(saved->find("API_KEY=\n"), std::string::npos) << *saved;
}

// A slow or bursty link may hold a paste up inside its markers, for longer
// than a key's sequence may take and longer than a paste may pause. It is
// still one paste: no '[' typed before it, no line sent on its own, nothing
// of its end left in the message.
TEST(BracketedPaste, MarkersCutByAPauseStillMakeOneMessage) {
    fake::FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-k"));
    ASSERT_TRUE(confirm_setup(varnel) && open_chat(varnel)) << varnel.describe();
    varnel.send("\x1b[");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    varnel.send("200~first\rsecond\x1b[20");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    varnel.send("1~");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text("Conversation (2/2 - 1 shown)")) << varnel.describe();
    EXPECT_EQ(chat_contents(service), std::vector<std::string>{"first\nsecond"});
}

// Text copied with a cut escape code ends in a lone ESC: inside a paste it
// is no Esc key, so the conversation goes on.
TEST(BracketedPaste, EscapeBytesInAPasteAreNotKeys) {
    fake::FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-k"));
    ASSERT_TRUE(confirm_setup(varnel) && open_chat(varnel)) << varnel.describe();
    varnel.send(bracketed("red\x1b[31m text\x1b"));
    ASSERT_TRUE(varnel.wait_for([](const Screen& s) { return s.text(3, 17, 13) == "red[31m text "; }))
        << varnel.describe();
    varnel.type("!");
    ASSERT_TRUE(varnel.wait_for([](const Screen& s) { return s.text(3, 17, 14) == "red[31m text! "; }))
        << varnel.describe();
    EXPECT_FALSE(varnel.wait_exit(std::chrono::milliseconds(100)).has_value()) << "varnel ended";
}

} // namespace
} // namespace varnel::e2e
