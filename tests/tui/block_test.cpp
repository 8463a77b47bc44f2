/*
 * Checks how a Block draws its border and title into a buffer and how it works out the inner area
 * left for content. Most tests build a block with the bordered helper, draw it through
 * testing::render at a given width and height, and compare the text rows, or the per-cell colour
 * and modifier rows, with the expected ones. The inner-area cases pin down that borders come off
 * before padding and how the result behaves when too little room is left.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture.h"
#include "tui/widgets.h"

namespace varnel::tui {
namespace {

using testing::Lines;
using testing::render;

// Gives a block with borders on, the chosen line set and an optional title; padding and styles
// stay at their defaults.
Block bordered(BorderKind kind, std::string title = {}) {
    Block block;
    block.borders = true;
    block.kind = kind;
    block.title = std::move(title);
    return block;
}

TEST(BlockRender, BordersAndTitles) {
    struct Case {
        const char* name;
        Block block;
        std::uint16_t width;
        std::uint16_t height;
        Lines expected;
    };
    Block untitled_padded = bordered(BorderKind::Plain);
    untitled_padded.padding_left = 2;
    Block borderless;
    borderless.title = "Title";
    // Titles never cover the right corner: at width 6 only four columns lie between the corners,
    // so "Models" shows as "Mode". A two-column emoji that does not fit is left out rather than
    // split, and border fills the gap. A control byte is dropped but the printable rest of the
    // sequence stays. With one row or one column, the bottom and right edges are what is drawn.
    const std::vector<Case> cases = {
        {"plain", bordered(BorderKind::Plain), 5, 3, {"┌───┐", "│   │", "└───┘"}},
        {"rounded with title", bordered(BorderKind::Rounded, "Hi"), 6, 3, {"╭Hi──╮", "│    │", "╰────╯"}},
        {"title cut at the right corner", bordered(BorderKind::Plain, "Models"), 6, 2, {"┌Mode┐", "└────┘"}},
        {"emoji fits exactly", bordered(BorderKind::Rounded, "a\U0001F916"), 5, 2, {"╭a\U0001F916╮", "╰───╯"}},
        {"emoji not drawn half", bordered(BorderKind::Rounded, "a\U0001F916"), 4, 2, {"╭a─╮", "╰──╯"}},
        {"warning sign is one column", bordered(BorderKind::Plain, "\u26A0\uFE0F  Warning"), 14, 2,
         {"┌\u26A0\uFE0F  Warning──┐", "└────────────┘"}},
        {"control characters in a title are dropped", bordered(BorderKind::Plain, "a\x1b[2Jb"), 8, 2,
         {"┌a[2Jb─┐", "└──────┘"}},
        {"padding draws nothing", untitled_padded, 4, 3, {"┌──┐", "│  │", "└──┘"}},
        {"title without borders starts in the corner", borderless, 7, 2, {"Title  ", "       "}},
        {"one row", bordered(BorderKind::Plain), 3, 1, {"└─┘"}},
        {"one column", bordered(BorderKind::Plain), 1, 3, {"┐", "│", "┘"}},
        {"two by two", bordered(BorderKind::Rounded, "x"), 2, 2, {"╭╮", "╰╯"}},
    };
    for (const auto& c : cases) {
        // Names the failing case, since every case shares one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.block, c.width, c.height).lines(), c.expected);
    }
}

TEST(BlockRender, TitleStyleIsPatchedOverTheBorderStyle) {
    Block block = bordered(BorderKind::Rounded, "ab");
    block.border_style = fg(Color::Cyan);
    block.title_style = Style{}.with(Bold);
    // The title style here sets no colour, so the title cells keep the border's foreground and
    // only gain bold; the corners get no modifier.
    Buffer buffer = render(block, 5, 2);
    EXPECT_EQ(testing::fg_row(buffer, 0), "66666");
    EXPECT_EQ(testing::modifier_row(buffer, 0), "-bb--");

    // A title style with its own colours replaces foreground and background on the title cells
    // only; the bottom row keeps the border colour.
    block.title_style = fg(Color::Yellow).with(Bold).with_bg(Color::Blue);
    buffer = render(block, 5, 2);
    EXPECT_EQ(testing::fg_row(buffer, 0), "63366");
    EXPECT_EQ(testing::bg_row(buffer, 0), ".44..");
    EXPECT_EQ(testing::modifier_row(buffer, 0), "-bb--");
    EXPECT_EQ(testing::fg_row(buffer, 1), "66666");
}

// A title of several spans: each span's own style goes over the title style,
// and the spans follow each other up to the right corner.
TEST(BlockRender, TitleSpansFollowEachOtherInTheirStyles) {
    Block block = bordered(BorderKind::Plain);
    // A red span "ab" is followed by an unstyled "cde". At width 6 the title gets four columns, so
    // "e" is cut. Only the first span changes the foreground, while bold from the title style
    // covers all four title cells.
    block.title = Line("ab", fg(Color::Red)).append(std::string("cde"));
    block.border_style = fg(Color::Cyan);
    block.title_style = Style{}.with(Bold);
    const Buffer buffer = render(block, 6, 2);
    EXPECT_EQ(buffer.lines(), (Lines{"┌abcd┐", "└────┘"}));
    EXPECT_EQ(testing::fg_row(buffer, 0), "611666");
    EXPECT_EQ(testing::modifier_row(buffer, 0), "-bbbb-");
}

TEST(BlockInner, ShrinksByBordersThenPadding) {
    struct Case {
        const char* name;
        bool borders;
        std::uint16_t left;
        std::uint16_t right;
        Rect area;
        Rect inner;
    };
    // With borders, each side loses one cell, so {3,4,10,5} becomes {4,5,8,3}. Padding then comes
    // off the left and right only: 10 columns minus 2 for borders minus 1 and 1 of padding leaves
    // 6. The last three cases check that the sizes stop at zero when too little room is left,
    // including an area near the end of the coordinate range.
    const Case cases[] = {
        {"nothing", false, 0, 0, {3, 4, 10, 5}, {3, 4, 10, 5}},
        {"borders", true, 0, 0, {3, 4, 10, 5}, {4, 5, 8, 3}},
        {"borders and padding", true, 1, 1, {0, 0, 10, 5}, {2, 1, 6, 3}},
        {"padding only", false, 1, 2, {0, 0, 10, 3}, {1, 0, 7, 3}},
        {"padding wider than the area", false, 4, 4, {0, 0, 6, 3}, {4, 0, 0, 3}},
        {"borders on one cell", true, 1, 1, {2, 2, 1, 1}, {2, 2, 0, 0}},
        {"at the end of the coordinates", true, 0, 0, {65534, 65534, 10, 10}, {65534, 65534, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Block block;
        block.borders = c.borders;
        block.padding_left = c.left;
        block.padding_right = c.right;
        EXPECT_EQ(block.inner(c.area), c.inner);
    }
}

} // namespace
} // namespace varnel::tui
