/*
 * Checks what the screens show, cell by cell, at fixed terminal sizes. It covers the scrolling
 * windows of models and messages, how messages wrap, break at line feeds and are cut at the box,
 * and how huge texts are drawn. It also covers what message_lines returns and how input boxes cut
 * and mask their text. The helpers build numbered models and messages, plus the expected rows of
 * an inner box 76 columns wide inside the outer frame. Tests compare buffer.lines() with those
 * rows and check colours through expect_look.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ui/screen_support.h"
#include "tui/widgets.h"
#include "ui/screens.h"

namespace varnel {
namespace {

using tui::Color;
using ui_test::draw;
using ui_test::expect_look;
using ui_test::Look;
using ui_test::pad;

// Builds "model-0" up to "model-(count - 1)", so each shown row tells which index it holds.
std::vector<std::string> numbered_models(std::size_t count) {
    std::vector<std::string> models;
    models.reserve(count);
    for (std::size_t i = 0; i < count; ++i) models.push_back("model-" + std::to_string(i));
    return models;
}

// Alternating user and assistant messages "message 0", "message 1", ...
std::vector<ChatMessage> numbered_messages(std::size_t count) {
    // Even indices are user messages and odd ones assistant messages, which fixes the colours
    // expected later.
    std::vector<ChatMessage> messages;
    messages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        messages.push_back({i % 2 == 0 ? "user" : "assistant", "message " + std::to_string(i)});
    }
    return messages;
}

// The top border of a box of 76 columns starting at column 2, inside the frame.
std::string box_top(const std::string& title) {
    // Measures the title with text_width, so wide characters count as two cells. Fill is added
    // only up to 74 cells, giving 1 + 1 + 1 + 74 + 1 + 1 + 1 = 80 columns; a title of 74 cells or
    // more gets no fill.
    std::string row = "│ ┌" + title;
    for (std::size_t i = tui::text_width(title); i < 74; ++i) row += "─";
    return row + "┐ │";
}

// The text is padded to the 74 inner columns between the inner and outer borders.
std::string box_row(const std::string& text) { return "│ │" + pad(text, 74) + "│ │"; }

TEST(ModelWindowTest, ShowsEightModelsFromTheScrollPosition) {
    // first_shown and shown give the model indices expected in the rows. highlighted is the
    // position inside the window, or nullopt when the selection is not among the shown rows.
    const struct {
        const char* name;
        std::size_t count;
        std::size_t scroll;
        std::size_t selected;
        std::string title;
        std::size_t first_shown;
        std::size_t shown;
        std::optional<std::size_t> highlighted; // position in the window
    } cases[] = {
        {"middle of the list", 20, 5, 12, "Available Models (13/20 - 8 shown)", 5, 8, 7},
        {"end of the list", 20, 17, 18, "Available Models (19/20 - 3 shown)", 17, 3, 1},
        {"selection outside the window", 20, 17, 0, "Available Models (1/20 - 3 shown)", 17, 3, std::nullopt},
        {"short list", 3, 0, 0, "Available Models (1/3 - 3 shown)", 0, 3, 0},
        {"scroll at the end", 20, 20, 20, "Available Models (21/20 - 0 shown)", 0, 0, std::nullopt},
        {"scroll far past the end", 20, SIZE_MAX, 25, "Available Models (26/20 - 0 shown)",
         0, 0, std::nullopt},
        {"empty list", 0, 0, 0, "Available Models (1/0 - 0 shown)", 0, 0, std::nullopt},
        {"long list", 100'000, 99'995, 99'999, "Available Models (100000/100000 - 5 shown)", 99'995, 5, 4},
    };
    // Across the cases, the title shows selected + 1 even beyond the list. shown is the smaller of
    // 8 and count - scroll, or 0 past the end. For example, 20 models from scroll 17 show model-17
    // to model-19, and selection 18 is highlighted at position 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const App app{.screen = Screen::ModelSelect,
                      .models = numbered_models(c.count),
                      .model_cursor = {.selected_index = c.selected, .scroll = c.scroll}};
        const tui::Buffer buffer = draw(app, 80, 24);
        const std::vector<std::string> rows = buffer.lines();
        // At 80 x 24 the model box's top border is row 5 and its items start at row 6. Twelve rows
        // are checked, so rows past the window must be empty.
        EXPECT_EQ(rows[5], box_top(c.title));
        for (std::size_t i = 0; i < 12; ++i) {
            const std::string expected = i < c.shown ? "model-" + std::to_string(c.first_shown + i) : "";
            EXPECT_EQ(rows[6 + i], box_row(expected)) << "item " << i;
        }
        for (std::size_t i = 0; i < c.shown; ++i) {
            // Comparing with an optional is false for nullopt, so no row is highlighted then. The
            // highlight is black on yellow across columns 3 to 76.
            const Look look = i == c.highlighted ? Look{Color::Black, Color::Yellow, tui::NoModifier} : Look{};
            expect_look(buffer, {3, static_cast<std::uint16_t>(6 + i), 74, 1}, look, "item row");
        }
    }
}

// In a low terminal the list box holds fewer rows than the window: the rest
// is cut while the title still counts the whole window.
TEST(ModelWindowTest, LowTerminalCutsTheWindow) {
    // At height 14 the box has two inner rows. The title still counts 8 shown, model-5 is cut to
    // 74 columns, and selection 12 falls outside those two rows, so no cell anywhere may be
    // yellow.
    App app{.screen = Screen::ModelSelect, .models = numbered_models(20), .model_cursor = {.selected_index = 12, .scroll = 5}};
    app.models[5] = std::string(100, 'm');
    const tui::Buffer buffer = draw(app, 80, 14);
    const std::vector<std::string> rows = buffer.lines();
    EXPECT_EQ(rows[5], box_top("Available Models (13/20 - 8 shown)"));
    EXPECT_EQ(rows[6], box_row(std::string(74, 'm')));
    EXPECT_EQ(rows[7], box_row("model-6"));
    std::string bottom = "│ └";
    for (int i = 0; i < 74; ++i) bottom += "─";
    EXPECT_EQ(rows[8], bottom + "┘ │");
    for (std::uint16_t y = 0; y < 14; ++y) {
        for (std::uint16_t x = 0; x < 80; ++x) {
            EXPECT_FALSE(buffer.cell(x, y).bg == Color::Yellow) << "highlight at (" << x << ", " << y << ")";
        }
    }
}

// One expected row of the conversation box: its text and its foreground colour.
struct Row {
    std::string text;
    Color color;
};

TEST(ChatWindowTest, ShowsTenMessagesFromTheScrollPosition) {
    const std::vector<ChatMessage> first_exchange{{"user", "hello"}, {"assistant", "Hi there"}};
    std::vector<Row> from_ten;
    for (int i = 10; i < 20; ++i) {
        // Messages 10 to 19 alternate; even ones are green USER rows and odd ones blue ASSISTANT
        // rows.
        from_ten.push_back(i % 2 == 0 ? Row{"USER: message " + std::to_string(i), Color::Green}
                                      : Row{"ASSISTANT: message " + std::to_string(i), Color::Blue});
    }
    // The title is (scroll + 1)/count, and shown is the smaller of 10 and count - scroll, or 0
    // past the end. For example, 25 messages from 10 show 10, and 2 from 1 show 1.
    const struct {
        const char* name;
        std::vector<ChatMessage> messages;
        std::size_t scroll;
        std::string title;
        std::vector<Row> rows;
    } cases[] = {
        {"25 messages from the eleventh", numbered_messages(25), 10, "Conversation (11/25 - 10 shown)", from_ten},
        {"empty conversation", {}, 0, "Conversation (1/0 - 0 shown)", {}},
        {"first exchange from the question",
         first_exchange,
         0,
         "Conversation (1/2 - 2 shown)",
         {{"USER: hello", Color::Green}, {"ASSISTANT: Hi there", Color::Blue}}},
        {"first exchange from the reply",
         first_exchange,
         1,
         "Conversation (2/2 - 1 shown)",
         {{"ASSISTANT: Hi there", Color::Blue}}},
        {"scroll past the end", first_exchange, 7, "Conversation (8/2 - 0 shown)", {}},
        {"long conversation",
         numbered_messages(100'000),
         99'998,
         "Conversation (99999/100000 - 2 shown)",
         {{"USER: message 99998", Color::Green}, {"ASSISTANT: message 99999", Color::Blue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const App app{.screen = Screen::Chat, .messages = c.messages, .chat_scroll = {.first = c.scroll}};
        const tui::Buffer buffer = draw(app, 80, 24);
        const std::vector<std::string> rows = buffer.lines();
        // At 80 x 24 the conversation box's top border is row 2 and its inner rows are 3 to 14.
        EXPECT_EQ(rows[2], box_top(c.title));
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(rows[3 + i], box_row(i < c.rows.size() ? c.rows[i].text : "")) << "inner row " << i;
        }
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto y = static_cast<std::uint16_t>(3 + i);
            // The byte size equals the cell width here only because every expected text is ASCII.
            const auto width = static_cast<std::uint16_t>(c.rows[i].text.size());
            expect_look(buffer, {3, y, width, 1}, {c.rows[i].color}, "message text");
            // Past the text, the rest of the 74 columns must keep the default look.
            expect_look(buffer, {static_cast<std::uint16_t>(3 + width), y, static_cast<std::uint16_t>(74 - width), 1},
                        {}, "rest of the row");
        }
    }
}

// Concatenates `unit` count times, for expected rows made of a repeated mark.
std::string repeat(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// A line feed starts a new row, in a pasted message as in a reply, and a
// line keeps its indentation, which wrapping would otherwise trim.
TEST(ChatWindowTest, MessagesWrapAndBreakAtLineFeeds) {
    // "USER: " plus 70 characters exceeds 74 columns, so the run moves to its own row and "tail"
    // to the next. A line that is only spaces becomes an empty row. Trailing spaces before a line
    // feed are dropped. A leading tab becomes four spaces, and each tab in mid-line becomes one
    // space.
    const App app{.screen = Screen::Chat,
                  .messages = {{"user", std::string(70, 'a') + " tail"},
                               {"assistant", "Hello\nworld, and\n\nagain"},
                               {"user", "two  \n  spaces\n\tand a tab\nin\tthe\t\tmiddle"}}};
    const std::vector<std::string> rows = draw(app, 80, 24).lines();
    const std::vector<std::string> expected{
        "USER:",   std::string(70, 'a'), "tail",     "ASSISTANT: Hello", "world, and", "", "again", "USER: two",
        "  spaces", "    and a tab", "in the  middle", "",
    };
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[3 + i], box_row(expected[i])) << "inner row " << i;
}

// A long run of line feeds fills the box with empty rows, and the message
// after it is below the box, as it is after any tall message.
TEST(ChatWindowTest, ALongRunOfLineFeedsFillsTheBox) {
    // Cases are 12, 70000 and 48 MiB of line feeds. Each case must leave rows 4 to 14 empty, with
    // "b" and "next" pushed below the box.
    for (const std::size_t line_feeds : {std::size_t{12}, std::size_t{70'000}, std::size_t{48} << 20}) {
        SCOPED_TRACE(line_feeds);
        const App app{.screen = Screen::Chat,
                      .messages = {{"assistant", "a" + std::string(line_feeds, '\n') + "b"}, {"user", "next"}}};
        const std::vector<std::string> rows = draw(app, 80, 24).lines();
        EXPECT_EQ(rows[3], box_row("ASSISTANT: a"));
        for (std::size_t row = 4; row < 15; ++row) EXPECT_EQ(rows[row], box_row("")) << "row " << row;
    }
}

TEST(ChatWindowTest, TallMessageIsCutAtTheBoxBottom) {
    // 200 words of 5 characters exceed the 12 rows of 74 columns. The last inner row, 14, must be
    // filled, the border must stay on row 15, and the Message box with its input must stay on rows
    // 16 and 17.
    std::string content;
    for (int i = 0; i < 200; ++i) content += "word ";
    const App app{.screen = Screen::Chat, .messages = {{"assistant", content}}, .input = "next"};
    const std::vector<std::string> rows = draw(app, 80, 24).lines();
    EXPECT_NE(rows[14], box_row(""));
    std::string bottom = "│ └";
    for (int i = 0; i < 74; ++i) bottom += "─";
    EXPECT_EQ(rows[15], bottom + "┘ │");
    EXPECT_EQ(rows[16], box_top("Message"));
    EXPECT_EQ(rows[17], box_row("next"));
}

// Compares only the cells inside `region`, and reports the first pair of differing symbols.
testing::AssertionResult same_cells(const tui::Buffer& actual, const tui::Buffer& expected, tui::Rect region) {
    for (std::uint16_t y = region.top(); y < region.bottom(); ++y) {
        for (std::uint16_t x = region.left(); x < region.right(); ++x) {
            if (actual.cell(x, y) != expected.cell(x, y)) {
                return testing::AssertionFailure() << "cell (" << x << ", " << y << ") is \""
                                                   << actual.cell(x, y).symbol << "\", expected \""
                                                   << expected.cell(x, y).symbol << "\"";
            }
        }
    }
    return testing::AssertionSuccess();
}

// A message far longer than any box shows exactly what its beginning shows,
// whatever its characters take in bytes and cells, alone or after another
// message:
// the screen is that of the beginning, and the conversation box holds what a
// paragraph of the whole lines, uncut, puts there.
TEST(ChatWindowTest, HugeMessageShowsWhatItsBeginningShows) {
    const struct {
        const char* name;
        std::string unit; // repeated to fill the message
    } contents[] = {
        {"words", "lorem ipsum "},
        {"wide characters without spaces", "\u4e2d\u6587"},
        {"emoji sequences", "\U0001f468\u200d\U0001f469\u200d\U0001f467\u200d\U0001f466 "},
        {"combining marks", "e\u0301\u0302 "},
        {"one endless word", "x"},
        {"short lines", "ab\n"},
        {"indented lines", "\n \t x"},
    };
    const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{50, 14}, {80, 24}, {300, 100}};
    // 48 << 20 bytes, that is 48 MiB.
    constexpr std::size_t HUGE_SIZE = std::size_t{48} << 20;
    const struct {
        const char* name;
        std::vector<ChatMessage> messages;
    } before[] = {
        {"alone", {}},
        {"after a short message", {{"user", "short question"}}},
        {"after a message of blanks", {{"user", "short" + std::string(2000, ' ') + "question"}}},
    };
    for (const auto& c : contents) {
        std::string huge = c.unit;
        while (huge.size() < HUGE_SIZE) huge += huge;
        for (const auto& [width, height] : sizes) {
            // Every unit takes at least one cell, so this many fill the screen twice over.
            std::string beginning = huge.substr(0, 2u * width * height * c.unit.size());
            // The inside of the conversation box: 3 columns in, rows 3 to height - 10.
            const tui::Rect box{3, 3, static_cast<std::uint16_t>(width - 6), static_cast<std::uint16_t>(height - 12)};
            for (const auto& b : before) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width) + "x" + std::to_string(height) +
                             ", " + b.name);
                std::vector<ChatMessage> messages = b.messages;
                messages.push_back({"assistant", ""});
                // Lent to the App and given back: a copy of 48 MiB per draw would cost more than the draw.
                const auto screen = [&](std::string& content) {
                    App app{.screen = Screen::Chat, .messages = messages, .input = "next"};
                    app.messages.back().content = std::move(content);
                    tui::Buffer buffer = draw(app, width, height);
                    content = std::move(app.messages.back().content);
                    return buffer;
                };
                const tui::Buffer shown = screen(huge);
                // The screen built from the huge message must be line for line the one built from
                // its beginning.
                EXPECT_EQ(shown.lines(), screen(beginning).lines());

                messages.back().content = beginning;
                // The expected box comes from message_lines with the box height as the line limit
                // and SIZE_MAX as the budget, so nothing is cut. It is wrapped with indentation
                // kept, like the chat box.
                tui::Paragraph whole_lines{.wrap = true, .keep_indent = true};
                for (const ChatMessage& message : messages) {
                    std::ranges::move(message_lines(message, box.height, SIZE_MAX), std::back_inserter(whole_lines.lines));
                }
                // The expected buffer's area is the box itself, so its coordinates match those of
                // the shown buffer in same_cells.
                tui::Buffer expected(box);
                whole_lines.render(box, expected);
                EXPECT_TRUE(same_cells(shown, expected, box));
            }
        }
    }
}

// One-line texts that come from outside or from a paste: a frame reads only
// the part a row can show, and the picture is that of their beginning.
TEST(OneLineTextTest, HugeTextShowsWhatItsBeginningShows) {
    const std::string units[] = {"http://example.com/ ", "\u4e2d", "e\u0301", "\x1b"};
    for (const std::string& unit : units) {
        std::string huge = unit;
        while (huge.size() < (std::size_t{16} << 20)) huge += huge;
        const std::string beginning = huge.substr(0, 400 * unit.size());
        // Builds six Apps, each putting the text into one one-line field of the screen that shows
        // it. The status field gets a prefix and a second line so that only its first line is
        // long.
        const auto apps = [](const std::string& text) {
            return std::vector<std::pair<const char*, App>>{
                {"URL", App{.api_url = text}},
                {"key", App{.screen = Screen::ApiKeyInput, .api_key = text}},
                {"status", App{.screen = Screen::Scanning, .status = "Error: " + text + "\nsecond line"}},
                {"model", App{.screen = Screen::ModelSelect, .models = {text, "next"}}},
                {"chosen model", App{.screen = Screen::Chat, .selected_model = text}},
                {"chat input", App{.screen = Screen::Chat, .input = text}},
            };
        };
        const auto huge_apps = apps(huge);
        const auto short_apps = apps(beginning);
        for (std::size_t i = 0; i < huge_apps.size(); ++i) {
            SCOPED_TRACE(std::string(huge_apps[i].first) + " of " + unit);
            // Equal pictures at both sizes mean the huge text adds nothing a row could show.
            for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {300, 100}}) {
                EXPECT_EQ(draw(huge_apps[i].second, width, height).lines(),
                          draw(short_apps[i].second, width, height).lines());
            }
        }
    }
}

// The role is put together for the first line; the content, which may be
// megabytes, is borrowed from the message, a line for each of its lines, as
// many as the box has rows, looked for only within what the box can read:
// past that, the last line holds the rest.
TEST(MessageLinesTest, UpperCasedRoleInTheRoleColourAndTheContentBorrowedLineByLine) {
    // Per the cases, a leading tab or a space and tab becomes four spaces, and a mid-line tab one
    // space. Indentation of 100 spaces is kept as 40. max_lines 2 drops "c". With budget 2 or 3,
    // line feeds and tabs past the budget stay raw in the last line, as in "USER: ab\nc".
    const struct {
        ChatMessage message;
        std::size_t max_lines;
        std::size_t budget;
        std::vector<std::string> lines;
        Color color;
    } cases[] = {
        {{"user", "hi"}, 10, 1000, {"USER: hi"}, Color::Green},
        {{"assistant", "first\nsecond"}, 10, 1000, {"ASSISTANT: first", "second"}, Color::Blue},
        {{"user", ""}, 10, 1000, {"USER: "}, Color::Green},
        {{"user", "a\n\n  b\n\tc"}, 10, 1000, {"USER: a", "", "  b", "    c"}, Color::Green},
        {{"user", "a\tb\n \tc\td"}, 10, 1000, {"USER: a b", "    c d"}, Color::Green},
        {{"user", "a\tb\tc"}, 10, 3, {"USER: a b\tc"}, Color::Green},
        {{"user", "a\nb\nc"}, 2, 1000, {"USER: a", "b"}, Color::Green},
        {{"user", "ab\nc"}, 10, 2, {"USER: ab\nc"}, Color::Green},
        {{"user", "a\n" + std::string(100, ' ') + "b"}, 10, 1000, {"USER: a", std::string(40, ' ') + "b"}, Color::Green},
    };
    for (const auto& c : cases) {
        // The first expected line names the case, as no case has a name of its own.
        SCOPED_TRACE(c.lines.front());
        const std::vector<tui::Line> lines = message_lines(c.message, c.max_lines, c.budget);
        std::vector<std::string> texts;
        for (const tui::Line& line : lines) {
            std::string text;
            for (const tui::Span& span : line.spans) {
                text += span.content;
                // Every span, role and content alike, must be in the role's colour.
                EXPECT_EQ(span.style, tui::fg(c.color));
            }
            texts.push_back(text);
        }
        EXPECT_EQ(texts, c.lines);
        // The next lines read the last span, so an empty result must stop the case here.
        ASSERT_FALSE(lines.empty() || lines.back().spans.empty());
        const std::string_view last = lines.back().spans.back().content;
        const std::string_view content = c.message.content;
        // The last span's bytes must lie inside the message's own content, which shows the text is
        // borrowed and not copied.
        EXPECT_TRUE(last.data() >= content.data() && last.data() + last.size() <= content.data() + content.size());
    }
}

// Per the cases, a key shows one "*" per code point, so a combining mark and each stray byte count
// as one. In the chat input a line feed shows as one mark and a tab as one space.
TEST(InputBoxTest, ShowsTheBeginningOfItsText) {
    std::string wide = "a";
    for (int i = 0; i < 40; ++i) wide += "\u4e2d";
    std::string wide_cut = "a";
    // "a" plus 36 wide characters takes 73 columns; a 37th would need 75 of the 74, so the row
    // stops there.
    for (int i = 0; i < 36; ++i) wide_cut += "\u4e2d";
    const struct {
        const char* name;
        App app;
        std::string shown;
    } cases[] = {
        {"empty URL", App{.api_url = ""}, ""},
        {"long URL", App{.api_url = std::string(100, 'u')}, std::string(74, 'u')},
        {"wide characters at the edge", App{.api_url = wide}, wide_cut},
        {"empty key", App{.screen = Screen::ApiKeyInput}, ""},
        {"key of 40 characters", App{.screen = Screen::ApiKeyInput, .api_key = std::string(40, 'k')},
         std::string(40, '*')},
        {"key wider than the box", App{.screen = Screen::ApiKeyInput, .api_key = std::string(100, 'k')},
         std::string(74, '*')},
        {"multi-byte key", App{.screen = Screen::ApiKeyInput, .api_key = "\u00e9\u20ac\U0001f600"}, "***"},
        {"combining mark counts on its own", App{.screen = Screen::ApiKeyInput, .api_key = "e\u0301"}, "**"},
        {"stray bytes", App{.screen = Screen::ApiKeyInput, .api_key = "\xff\xfe"}, "**"},
        {"chat input", App{.screen = Screen::Chat, .input = "hello"}, "hello"},
        {"long chat input", App{.screen = Screen::Chat, .input = std::string(90, 'i')}, std::string(74, 'i')},
        // A pasted line break is marked, so that words do not run together.
        {"chat input of lines", App{.screen = Screen::Chat, .input = "one\ntwo\n\n\tthree"},
         "one\u23cetwo\u23ce\u23ce three"},
        {"chat input of line feeds", App{.screen = Screen::Chat, .input = std::string(100'000, '\n')},
         repeat("\u23ce", 74)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At 80 x 24 the input text is on row 17 of the chat screen and on row 6 of the URL and
        // key screens.
        const std::size_t row = c.app.screen == Screen::Chat ? 17 : 6;
        EXPECT_EQ(draw(c.app, 80, 24).lines()[row], box_row(c.shown));
    }
}

TEST(InputBoxTest, KeyNeverShowsItsCharacters) {
    // None of these characters occurs in the screen's own texts.
    const std::vector<std::string> key_characters{"Z", "7", "\u03a9", "\u0436", "\u4e2d", "\U0001f600", "\u0301"};
    std::string key;
    for (const std::string& c : key_characters) key += c;
    const App app{.screen = Screen::ApiKeyInput, .api_key = key};
    for (const auto& [width, height] : {std::pair{50, 13}, {80, 24}, {200, 60}}) {
        const tui::Buffer buffer =
            draw(app, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        for (std::uint16_t y = 0; y < height; ++y) {
            for (std::uint16_t x = 0; x < width; ++x) {
                for (const std::string& c : key_characters) {
                    // Every cell's symbol is searched for every key character at every size, so no
                    // glyph of the key may appear anywhere.
                    ASSERT_EQ(buffer.cell(x, y).symbol.find(c), std::string::npos)
                        << "key character at (" << x << ", " << y << ") of " << width << " x " << height;
                }
            }
        }
        // The seven key characters must show as seven asterisks on the key row.
        EXPECT_NE(buffer.lines()[6].find("*******"), std::string::npos);
    }
}

} // namespace
} // namespace varnel
