// What the real binary draws, as a terminal emulator shows it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/palette.h"

namespace varnel::e2e {
namespace {

// Palette indexes.
using namespace testing_support::palette;

const Options URL_SET = Options().set("API_URL", "http://127.0.0.1:9/v1");

// A text expected at a place, in a look.
struct Expected {
    int x;
    int y;
    std::string_view text;
    std::optional<int> fg;
    std::optional<int> bg;
    bool bold = false;
};

void expect_at(const Screen& screen, const Expected& e) {
    SCOPED_TRACE(testing::Message() << "\"" << e.text << "\" at " << e.x << "," << e.y);
    EXPECT_TRUE(screen.text(e.x, e.y, screen.width - e.x).starts_with(e.text)) << screen.dump();
    const ScreenCell& cell = screen.cell(e.x, e.y);
    EXPECT_EQ(cell.fg, e.fg);
    EXPECT_EQ(cell.bg, e.bg);
    EXPECT_EQ(cell.bold, e.bold);
}

TEST(UrlScreen, StandsWhereItsGeometryPutsItInItsColours) {
    Varnel varnel(URL_SET);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    const Screen screen = varnel.screen();

    const Expected expected[] = {
        // The screen frame: rounded, cyan, over rows 0-20; its title one cell in.
        {0, 0, "╭", CYAN, {}},
        {79, 0, "╮", CYAN, {}},
        {0, 20, "╰", CYAN, {}},
        {79, 20, "╯", CYAN, {}},
        {0, 10, "│", CYAN, {}},
        {79, 10, "│", CYAN, {}},
        {1, 0, "🤖 Varnel Setup", YELLOW, {}, true},
        // The label row.
        {3, 2, "Enter OpenAI Compatible API URL", {}, {}},
        // The input box over rows 5-7, columns 2-77.
        {2, 5, "┌", GREEN, {}},
        {77, 5, "┐", GREEN, {}},
        {2, 7, "└", GREEN, {}},
        {77, 7, "┘", GREEN, {}},
        {3, 5, "API URL", GREEN, {}},
        {3, 6, "http://127.0.0.1:9/v1", {}, {}},
        // The hint text from row 8, dim in the terminal's own foreground.
        {2, 8, "Enter the BASE API URL (without /chat/completions):", {}, {}},
        {2, 9, "• https://api.openai.com/v1", {}, {}},
        {2, 14, "Type your URL and press Enter • Esc to quit", {}, {}},
        // The help bar over the bottom three rows, black on gray.
        {1, 21, "Enter API URL | Tab: Next | Esc: Quit", BLACK, GRAY},
    };
    for (const Expected& e : expected) expect_at(screen, e);

    for (int y = 21; y < 24; ++y) {
        for (int x : {0, 40, 79}) {
            EXPECT_EQ(screen.cell(x, y).bg, GRAY) << x << "," << y;
        }
    }
    EXPECT_EQ(screen.cell(1, 1).bg, std::nullopt); // inside the frame: the terminal's own background
    // The start-up lines went before the first frame, which cleared them.
    EXPECT_FALSE(screen.contains("DEBUG"));
    EXPECT_EQ(screen.row(1), "│" + std::string(78, ' ') + "│");
}

TEST(UrlScreen, TooSmallAWindowShowsTheWarningUntilItGrowsAgain) {
    Varnel varnel(URL_SET);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send("abc");
    ASSERT_TRUE(varnel.wait_for_text("http://127.0.0.1:9/v1abc")) << varnel.describe();
    const Screen before = varnel.screen();

    varnel.resize(40, 24);
    ASSERT_TRUE(varnel.wait_for_text("Warning")) << varnel.describe();
    ASSERT_TRUE(varnel.wait_for([](const Screen& s) { return !s.contains(std::string(URL_SCREEN)); }))
        << varnel.describe();
    Screen warning = varnel.screen();
    EXPECT_EQ(warning.width, 40);
    const int text_row = 1;
    const auto text_column = warning.column_of(text_row, "Terminal window");
    ASSERT_TRUE(text_column.has_value()) << warning.dump();
    EXPECT_EQ(warning.cell(*text_column, text_row).fg, RED);
    EXPECT_TRUE(warning.cell(*text_column, text_row).bold);
    EXPECT_EQ(warning.cell(0, 0).text, "┌");
    EXPECT_EQ(warning.cell(0, 0).fg, RED);
    EXPECT_EQ(warning.cell(39, 23).text, "┘");
    EXPECT_FALSE(warning.contains("Esc: Quit")); // no help bar either

    varnel.resize(80, 24);
    ASSERT_TRUE(varnel.wait_for_text("Esc: Quit")) << varnel.describe();
    ASSERT_TRUE(varnel.wait_for_text("http://127.0.0.1:9/v1abc")) << varnel.describe();
    const Screen after = varnel.screen();
    for (int y = 0; y < 24; ++y) EXPECT_EQ(after.row(y), before.row(y)) << "row " << y;
}

TEST(KeyScreen, ShowsOneStarPerCharacterAndNeverTheKey) {
    Varnel varnel(Options().set("API_URL", "http://127.0.0.1:9/v1").set("API_KEY", "sk-ünï"));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    varnel.send("Q7");
    ASSERT_TRUE(varnel.wait_for_text("********")) << varnel.describe();

    const Screen screen = varnel.screen();
    EXPECT_EQ(screen.column_of(6, "******** "), 3) << screen.dump(); // eight characters, not ten bytes
    EXPECT_EQ(screen.cell(3, 6).fg, YELLOW);
    for (std::string_view part : {"sk-", "ü", "ï", "Q7"}) EXPECT_FALSE(screen.contains(part)) << part;
    EXPECT_EQ(screen.column_of(5, "API Key"), 3);
    EXPECT_TRUE(screen.contains("Your API key is saved to .env in this folder, readable only by you."));
    EXPECT_TRUE(screen.contains("Enter API Key | Enter: Scan Models | Esc: Back"));
}

} // namespace
} // namespace varnel::e2e
