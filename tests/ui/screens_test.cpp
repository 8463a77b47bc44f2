/*
 * Draws each screen of the App into an in-memory buffer through ui_test::draw and checks the
 * result two ways: expect_rows compares every row's text, and expect_look checks that each cell of
 * a rectangle has one set of colours and modifiers. The screen_cases table holds, for each screen,
 * the App to draw, its exact rows at 80 x 24 and the rectangles whose look is fixed, and
 * EveryScreenAt80x24 walks it. The other tests each pin one part: the URL screen's geometry, the
 * progress gauge's fill and label, the status lines, and the warning shown when the terminal is
 * under 50 x 10. Rects are written {x, y, width, height}, as ui_test::draw builds its own area.
 */
#include "ui/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/screen_support.h"

namespace varnel {
namespace {

using tui::Color;
using tui::Rect;
using ui_test::draw;
using ui_test::edges;
using ui_test::expect_look;
using ui_test::expect_rows;
using ui_test::Look;
using ui_test::pad;

// A rectangle of cells that must all share one look; `what` names it in the failure message, and
// an empty rectangle checks nothing.
struct Region {
    Rect cells;
    Look look;
    const char* what;
};

// One screen as drawn at 80 x 24: `title` is used only for its width, to find where the yellow
// bold title ends on row 0; each rectangle in `green_boxes` has its four one-cell edges checked
// for a green foreground; `regions` are checked one by one; and `rows` must equal the buffer's
// lines exactly, all 24 of them.
struct ScreenCase {
    const char* name;
    App app;
    std::string title;
    std::vector<Rect> green_boxes;
    std::vector<Region> regions;
    std::vector<std::string> rows;
};

// Each App is built with designated initialisers, so the fields a case does not name keep their
// defaults, which is why the rows show no URL on the key screen, for instance. The rows include
// the cut help text, such as "Esc: B" on the model list, since a help line longer than 80 columns
// is clipped at the edge.
std::vector<ScreenCase> screen_cases() {
    // `plain` has no colour and no modifier, so the terminal's own colours show; `hint` is that
    // plus Dim.
    const Look plain{};
    const Look hint{{}, {}, tui::Dim};
    return {
        {"UrlInput",
         App{.screen = Screen::UrlInput, .api_url = "https://api.openai.com/v1"},
         "\U0001f916 Varnel Setup",
         {{2, 5, 76, 3}},
         {{{2, 2, 76, 3}, plain, "label row"},
          {{3, 6, 74, 1}, plain, "URL"},
          {{2, 8, 76, 11}, hint, "hint text"}},
         {
             "╭🤖 Varnel Setup───────────────────────────────────────────────────────────────╮",
             "│                                                                              │",
             "│  Enter OpenAI Compatible API URL                                             │",
             "│                                                                              │",
             "│                                                                              │",
             "│ ┌API URL───────────────────────────────────────────────────────────────────┐ │",
             "│ │https://api.openai.com/v1                                                 │ │",
             "│ └──────────────────────────────────────────────────────────────────────────┘ │",
             "│ Enter the BASE API URL (without /chat/completions):                          │",
             "│ • https://api.openai.com/v1                                                  │",
             "│ • https://openrouter.ai/api/v1                                               │",
             "│ • http://localhost:11434/v1 (Ollama)                                         │",
             "│                                                                              │",
             "│ Tip: Set API_URL and API_KEY in .env file to auto-fill                       │",
             "│ Type your URL and press Enter • Esc to quit                                  │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "╰──────────────────────────────────────────────────────────────────────────────╯",
             " Enter API URL | Tab: Next | Esc: Quit                                          ",
             "                                                                                ",
             "                                                                                ",
         }},
        {"ApiKeyInput",
         App{.screen = Screen::ApiKeyInput, .api_key = "secret-key"},
         "\U0001f511 API Key Setup",
         {{2, 5, 76, 3}},
         {{{2, 2, 76, 3}, plain, "label row"},
          {{3, 6, 74, 1}, Look{Color::Yellow}, "masked key"},
          {{2, 8, 76, 11}, hint, "hint text"}},
         {
             "╭🔑 API Key Setup──────────────────────────────────────────────────────────────╮",
             "│                                                                              │",
             "│  Enter your API Key                                                          │",
             "│                                                                              │",
             "│                                                                              │",
             "│ ┌API Key───────────────────────────────────────────────────────────────────┐ │",
             "│ │**********                                                                │ │",
             "│ └──────────────────────────────────────────────────────────────────────────┘ │",
             "│ Enter your API Key                                                           │",
             "│                                                                              │",
             "│ Tip: Set API_KEY in .env file to auto-fill                                   │",
             "│ Your API key is saved to .env in this folder, readable only by you.          │",
             "│                                                                              │",
             "│ Type your key and press Enter to scan models • Esc to go back                │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "╰──────────────────────────────────────────────────────────────────────────────╯",
             " Enter API Key | Enter: Scan Models | Esc: Back                                 ",
             "                                                                                ",
             "                                                                                ",
         }},
        {"Scanning",
         App{.screen = Screen::Scanning, .status = "connected", .progress = 0},
         "\U0001f50d Scanning Models",
         {},
         {{{2, 2, 76, 3}, plain, "label row"},
          {{2, 5, 76, 1}, Look{}, "gauge block top"},
          {{2, 7, 76, 1}, Look{}, "gauge block bottom"},
          {{3, 6, 74, 1}, Look{Color::Green}, "empty gauge bar"},
          {{2, 8, 76, 11}, Look{Color::Cyan}, "status"}},
         {
             "╭🔍 Scanning Models────────────────────────────────────────────────────────────╮",
             "│                                                                              │",
             "│  Scanning available models...                                                │",
             "│                                                                              │",
             "│                                                                              │",
             "│ ┌Progress──────────────────────────────────────────────────────────────────┐ │",
             "│ │                                    0%                                    │ │",
             "│ └──────────────────────────────────────────────────────────────────────────┘ │",
             "│  connected                                                                   │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "│                                                                              │",
             "╰──────────────────────────────────────────────────────────────────────────────╯",
             " Scanning... | Esc: Cancel                                                      ",
             "                                                                                ",
             "                                                                                ",
         }},
        {"ModelSelect",
         App{.screen = Screen::ModelSelect, .models = {"gpt-4o", "gpt-4o-mini", "o3"}, .model_cursor = {.selected_index = 1}},
         "\U0001f3af Select Model",
         {{2, 5, 76, 14}},
         {{{2, 2, 76, 3}, plain, "label row"},
          {{3, 6, 74, 1}, plain, "first model"},
          {{3, 7, 74, 1}, Look{Color::Black, Color::Yellow, tui::NoModifier}, "selected model"},
          {{3, 8, 74, 1}, plain, "third model"}},
         {
             "╭🎯 Select Model───────────────────────────────────────────────────────────────╮",
             "│                                                                              │",
             "│  Select a model to use:                                                      │",
             "│                                                                              │",
             "│                                                                              │",
             "│ ┌Available Models (2/3 - 3 shown)──────────────────────────────────────────┐ │",
             "│ │gpt-4o                                                                    │ │",
             "│ │gpt-4o-mini                                                               │ │",
             "│ │o3                                                                        │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ └──────────────────────────────────────────────────────────────────────────┘ │",
             "│                                                                              │",
             "╰──────────────────────────────────────────────────────────────────────────────╯",
             " ↑↓: Navigate | PgUp/PgDn: Page | Home/End: Top/Bottom | Enter: Select | Esc: B ",
             "                                                                                ",
             "                                                                                ",
         }},
        {"Chat",
         App{.screen = Screen::Chat,
             .selected_model = "gpt-4o",
             .messages = {{"user", "hello"}, {"assistant", "Hi there"}},
             .input = "typing"},
         "\U0001f4ac Chat - gpt-4o",
         {{2, 2, 76, 14}, {2, 16, 76, 3}},
         {{{3, 3, 11, 1}, Look{Color::Green}, "user line"},
          {{14, 3, 63, 1}, plain, "rest of the user row"},
          {{3, 4, 19, 1}, Look{Color::Blue}, "assistant line"},
          {{3, 5, 74, 10}, plain, "empty conversation rows"},
          {{3, 17, 74, 1}, Look{Color::Yellow}, "message input"}},
         {
             "╭💬 Chat - gpt-4o──────────────────────────────────────────────────────────────╮",
             "│                                                                              │",
             "│ ┌Conversation (1/2 - 2 shown)──────────────────────────────────────────────┐ │",
             "│ │USER: hello                                                               │ │",
             "│ │ASSISTANT: Hi there                                                       │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ │                                                                          │ │",
             "│ └──────────────────────────────────────────────────────────────────────────┘ │",
             "│ ┌Message───────────────────────────────────────────────────────────────────┐ │",
             "│ │typing                                                                    │ │",
             "│ └──────────────────────────────────────────────────────────────────────────┘ │",
             "│                                                                              │",
             "╰──────────────────────────────────────────────────────────────────────────────╯",
             " ↑↓: Scroll | PgUp/PgDn: Page | Home/End: Top/Bottom | Type: Message | Enter: S ",
             "                                                                                ",
             "                                                                                ",
         }},
    };
}

// Every check here is at 80 x 24: the frame spans rows 0 to 20 and the help bar rows 21 to 23.
TEST(ScreenTest, EveryScreenAt80x24) {
    for (const ScreenCase& c : screen_cases()) {
        SCOPED_TRACE(c.name);
        const tui::Buffer buffer = draw(c.app, 80, 24);
        // The helper asserts the row count first, and that assertion returns only from the helper,
        // so the look checks below still run and report.
        expect_rows(buffer, c.rows);

        // Measured with tui::text_width, in columns rather than bytes, so the rectangles below
        // line up with the cells the title fills.
        const auto title_width = static_cast<std::uint16_t>(tui::text_width(c.title));
        // The title starts at column 1, right after the corner, on row 0.
        expect_look(buffer, {1, 0, title_width, 1}, {Color::Yellow, {}, tui::Bold}, "frame title");
        const Look cyan{Color::Cyan};
        expect_look(buffer, {0, 0, 1, 1}, cyan, "frame corner");
        // Runs from just after the title to the last column: 1 + title_width + (79 - title_width)
        // = 80, so the top-right corner is included.
        expect_look(buffer, {static_cast<std::uint16_t>(1 + title_width), 0,
                             static_cast<std::uint16_t>(79 - title_width), 1},
                    cyan, "frame top after the title");
        // Intersecting with rows 1 to 20 leaves out row 0, already checked in three parts above,
        // so the top edge drops out and the side edges start one row down; the bottom edge on row
        // 20 is kept whole.
        for (const Rect edge : edges({0, 0, 80, 21})) expect_look(buffer, edge.intersection({0, 1, 80, 20}), cyan, "frame");
        for (const Rect box : c.green_boxes) {
            for (const Rect edge : edges(box)) expect_look(buffer, edge, {Color::Green}, "box border");
        }
        for (const Region& region : c.regions) expect_look(buffer, region.cells, region.look, region.what);
        // The look has no modifier, so a bold or dim help bar would fail as well.
        expect_look(buffer, {0, 21, 80, 3}, {Color::Black, Color::Gray}, "help bar");
    }
}

// The places the layout promises on an 80 x 24 terminal.
TEST(ScreenTest, UrlInputGeometryAt80x24) {
    // Only the URL is set, so this relies on the default screen being the URL input, which the
    // title mark at (1, 0) confirms.
    const tui::Buffer buffer = draw(App{.api_url = "https://x"}, 80, 24);
    // Each mark is one cell and the symbol it must hold; a symbol is the whole grapheme, so the
    // emoji at column 1 is compared as one string.
    const struct {
        std::uint16_t x;
        std::uint16_t y;
        const char* symbol;
        const char* what;
    } marks[] = {
        {0, 0, "╭", "frame, top left"},        {79, 0, "╮", "frame, top right"},
        {0, 20, "╰", "frame, bottom left"},    {79, 20, "╯", "frame, bottom right"},
        {1, 0, "\U0001f916", "title start"},   {2, 2, " ", "label padding"},
        {3, 2, "E", "label text"},             {2, 5, "┌", "input box, top left"},
        {77, 5, "┐", "input box, top right"},  {2, 7, "└", "input box, bottom left"},
        {77, 7, "┘", "input box, bottom right"}, {2, 6, "│", "input box, left"},
        {77, 6, "│", "input box, right"},      {3, 6, "h", "input text"},
        {1, 8, " ", "body margin"},            {2, 8, "E", "hint text"},
        {0, 21, " ", "help bar padding"},      {1, 21, "E", "help text"},
    };
    for (const auto& mark : marks) {
        EXPECT_EQ(buffer.cell(mark.x, mark.y).symbol, mark.symbol) << mark.what;
    }
    // The hint text's whole slot, rows 8 to 18 and columns 2 to 77, is dim even where it is blank.
    expect_look(buffer, {2, 8, 76, 11}, {{}, {}, tui::Dim}, "hint text slot");
    // Columns 1 and 78 are the one-cell margins between the frame and the hint slot, and keep the
    // plain look, not Dim.
    expect_look(buffer, {1, 8, 1, 11}, {}, "margin left of the hint text");
    expect_look(buffer, {78, 8, 1, 11}, {}, "margin right of the hint text");
    expect_look(buffer, {0, 21, 80, 3}, {Color::Black, Color::Gray}, "help bar");
}

// The gauge's inside is columns 3 to 76, 74 cells on row 6; `filled` is how many of them, from the
// left, count as filled, and the label is centred over the whole width.
TEST(ScreenTest, GaugeRowAt80x24) {
    // Builds the bar from whole "█" symbols, since each is several bytes and std::string(n, c)
    // takes one char.
    auto blocks = [](std::size_t n) {
        std::string bar;
        for (std::size_t i = 0; i < n; ++i) bar += "█";
        return bar;
    };
    // For 50 percent, 74 * 50 / 100 = 37 cells are filled; the label "50%" is 3 wide and starts at
    // 3 + 35 = 38, so it covers 38 to 40 while the fill reaches 39.
    const struct {
        std::uint16_t progress;
        std::string bar;
        std::uint16_t label_x;
        std::uint16_t label_width;
        std::uint16_t filled;
    } cases[] = {
        {0, std::string(36, ' ') + "0%" + std::string(36, ' '), 39, 2, 0},
        {50, blocks(35) + "50%" + std::string(36, ' '), 38, 3, 37},
        {100, blocks(35) + "100%" + blocks(35), 38, 4, 74},
        {250, blocks(35) + "100%" + blocks(35), 38, 4, 74}, // out of range: shown full
    };
    // 250 is above 100 and must draw the same as 100, with the label "100%", not "250%".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        const tui::Buffer buffer = draw(App{.screen = Screen::Scanning, .progress = c.progress}, 80, 24);
        // Row 6 is the frame's border, a space, the gauge box's border, the 74 gauge cells, then
        // the same in mirror.
        EXPECT_EQ(buffer.lines()[6], "│ │" + c.bar + "│ │");
        for (std::uint16_t x = 3; x <= 76; ++x) {
            const bool label = x >= c.label_x && x < c.label_x + c.label_width;
            const bool filled = x < 3 + c.filled;
            // A label cell on the filled part shows the fill as its background, Green behind
            // default text; every other cell has a Green foreground. At 50 percent, x = 40 is in
            // the label but not below 3 + 37, so it is Green text.
            const Look expected = label && filled ? Look{{}, Color::Green} : Look{Color::Green};
            expect_look(buffer, {x, 6, 1, 1}, expected, label ? "label" : "bar");
        }
    }
}

// The status starts at column 3 on row 8, each line of it on its own row, cut at 74 columns and
// never wrapped onto the next row.
TEST(ScreenTest, StatusLineShowsTheStatusUnwrapped) {
    const std::string long_error = "Error: " + std::string(100, 'x');
    const struct {
        std::string status;
        std::vector<std::string> rows; // from row 8 on
    } cases[] = {
        {"connected", {"connected", ""}},
        {"Connection failed - Check API key and URL", {"Connection failed - Check API key and URL", ""}},
        {"Error: first\nsecond", {"Error: first", "second", ""}},
        {long_error, {long_error.substr(0, 74), ""}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const tui::Buffer buffer = draw(App{.screen = Screen::Scanning, .status = c.status}, 80, 24);
        const std::vector<std::string> rows = buffer.lines();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // Frame border, two blank columns, the 74-column text slot padded with spaces, then
            // two blank columns and the border.
            EXPECT_EQ(rows[8 + i], "│  " + pad(c.rows[i], 74) + "  │") << "row " << 8 + i;
        }
        // The whole status slot is cyan, blank cells included, whatever the status holds.
        expect_look(buffer, {2, 8, 76, 11}, {Color::Cyan}, "status slot");
    }
}

// The screen needs at least 50 columns and 10 rows; short of either, the buffer holds only a red
// bold warning box, whose content depends on how much room there is.
TEST(SizeGuardTest, SmallTerminalsShowOnlyTheWarning) {
    const std::string text = "Terminal window too small! Please resize to at least 50x10";
    const std::string title = "\u26a0\ufe0f  Warning";
    const struct {
        std::uint16_t width;
        std::uint16_t height;
        bool warning;
    } cases[] = {
        {49, 30, true}, {80, 9, true}, {50, 9, true},  {49, 10, true}, {60, 9, true},
        {70, 5, true},  {1, 1, true},  {20, 3, true}, {50, 10, false}, {51, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const tui::Buffer buffer = draw(App{}, c.width, c.height);
        const std::vector<std::string> rows = buffer.lines();
        // Big enough: the normal URL screen is drawn, whose help bar takes the last three rows.
        if (!c.warning) {
            // rfind from position 0 finds the prefix only at the start, so this checks that row 0
            // begins with the corner and title.
            EXPECT_EQ(rows[0].rfind("╭\U0001f916 Varnel Setup─", 0), 0u) << rows[0];
            EXPECT_EQ(rows[c.height - 3], pad(" Enter API URL | Tab: Next | Esc: Quit", c.width));
            expect_look(buffer, {0, static_cast<std::uint16_t>(c.height - 3), c.width, 3},
                        {Color::Black, Color::Gray}, "help bar");
            continue;
        }
        // Every cell of the buffer, text and blanks alike, is red and bold, so nothing of the
        // normal screen is left.
        expect_look(buffer, buffer.area(), {Color::Red, {}, tui::Bold}, "warning screen");
        // Below 20 columns the border is not checked: the title may not fit.
        if (c.width >= 20) {
            std::string top = "┌" + title;
            // Starts past the corner and the title's columns and stops one short of the width, so
            // with the two corners the row is exactly `width` columns.
            for (std::size_t i = tui::text_width(title) + 2; i < c.width; ++i) top += "─";
            EXPECT_EQ(rows[0], top + "┐");
            std::string bottom = "└";
            for (std::size_t i = 2; i < c.width; ++i) bottom += "─";
            EXPECT_EQ(rows[c.height - 1], bottom + "┘");
        }
        // The warning is plain ASCII, so its byte size is its width, 58, and it fits whole once
        // the two borders leave 58 columns, from a width of 60.
        if (c.width >= text.size() + 2) {
            const std::size_t inner = c.width - 2u;
            // Centred in the inner width: at 80 columns the inner width is 78, giving (78 - 58) /
            // 2 = 10 spaces before the text, and the rest is padded after.
            const std::string margin((inner - text.size()) / 2, ' ');
            EXPECT_EQ(rows[1], "│" + pad(margin + text, inner) + "│");
        } else if (c.width >= 12 && c.height >= 3) {
            // Cut: whichever part is shown, it is a piece of the line on the first inner row.
            std::string shown = rows[1].substr(std::string("│").size(), rows[1].size() - 2 * std::string("│").size());
            // Trims spaces from both ends; on an all-space row the first erase clears the string
            // and the second, at npos + 1 = 0, does nothing, so the check below fails.
            shown.erase(0, shown.find_first_not_of(' '));
            shown.erase(shown.find_last_not_of(' ') + 1);
            EXPECT_FALSE(shown.empty());
            // Whatever was cut, the part shown must be found somewhere in the warning text.
            EXPECT_NE(text.find(shown), std::string::npos) << shown;
        }
    }
}

} // namespace
} // namespace varnel
