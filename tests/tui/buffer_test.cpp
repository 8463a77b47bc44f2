/*
 * Tests the Buffer grid of cells directly. It covers how set_string measures and clips text, how
 * set_style merges styles into cells, how writes outside the buffer's area are ignored, and how
 * construction, reset and resize bound the cells held. set_string returns the column just after
 * the last one it wrote, and that value is checked together with the resulting row.
 */
#include "tui/buffer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/width.h"

namespace varnel::tui {
namespace {

using Lines = std::vector<std::string>;

// These buffers start at the origin, so x and y in calls are also the column and row indexes.
Buffer blank(std::uint16_t width, std::uint16_t height) { return Buffer(Rect{0, 0, width, height}); }

TEST(BufferSetString, DrawsWhatFitsAndDropsControls) {
    struct Case {
        const char* name;
        std::string text;
        std::uint16_t x;
        std::uint16_t max_width;
        std::string row; // the 6-column row afterwards
        std::uint16_t end;
    };
    // end is the column after what was drawn: x plus the columns used, or x itself when nothing
    // fits. A wide character that would cross max_width or the right edge is dropped rather than
    // split, so "abcde" plus a wide one ends at 5. Control characters take no column, but the
    // printable rest of an escape sequence stays, so "a[31mb" fills all six columns.
    const Case cases[] = {
        {"plain", "abc", 0, 6, "abc   ", 3},
        {"cut at max_width", "abcdef", 1, 3, " abc  ", 4},
        {"cut at the right edge", "abcdefgh", 2, 100, "  abcd", 6},
        {"wide character", "\u4E2Dx", 0, 6, "\u4E2Dx   ", 3},
        {"wide character not drawn half at the edge", "abcde\u4E2D", 0, 6, "abcde ", 5},
        {"wide character not drawn half at max_width", "a\u4E2D", 0, 2, "a     ", 1},
        {"escape sequences lose their escape", "a\x1b[31mb", 0, 6, "a[31mb", 6},
        {"line feeds and carriage returns take no column", "a\nb\r\nc", 0, 6, "abc   ", 3},
        {"delete and c1 controls dropped", "a\x7f" "b\u009B" "c\u0085", 0, 6, "abc   ", 3},
        {"invalid bytes drawn as U+FFFD", "a\xff" "b", 0, 6, "a\uFFFDb   ", 3},
        {"zero width space takes no column", "a\u200Bb", 0, 6, "ab    ", 2},
        {"nothing when max_width is 0", "abc", 0, 0, "      ", 0},
        {"start outside the buffer", "abc", 6, 6, "      ", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer = blank(6, 1);
        EXPECT_EQ(buffer.set_string(c.x, 0, c.text, c.max_width, {}), c.end);
        EXPECT_EQ(buffer.lines(), Lines{c.row});
    }
}

TEST(BufferSetString, WideCharacterTakesTwoCells) {
    Buffer buffer = blank(4, 1);
    // The emoji takes columns 1 and 2. Column 2 is a continuation cell that still carries the
    // style, and lines() prints the cluster once.
    buffer.set_string(1, 0, "\U0001F916", 4, fg(Color::Red));
    EXPECT_FALSE(buffer.cell(1, 0).continuation);
    EXPECT_EQ(buffer.cell(1, 0).symbol, "\U0001F916");
    EXPECT_TRUE(buffer.cell(2, 0).continuation);
    EXPECT_EQ(buffer.cell(2, 0).fg, Color::Red);
    EXPECT_EQ(buffer.lines(), Lines{" \U0001F916 "});
}

TEST(BufferStyle, PatchesColoursAndAddsModifiers) {
    Buffer buffer = blank(3, 2);
    // Later styles patch earlier ones: a colour that is set replaces the old one, an unset colour
    // leaves it, and modifiers are added. The second rectangle runs past the buffer and only
    // touches columns 1 and 2 of row 1.
    buffer.set_style(Rect{0, 0, 3, 2}, Style{}.with_fg(Color::Black).with_bg(Color::Gray).with(Dim));
    buffer.set_style(Rect{1, 1, 5, 5}, Style{}.with_fg(Color::Yellow).with(Bold));
    buffer.set_string(0, 0, "ab", 3, fg(Color::Red));

    EXPECT_EQ(buffer.cell(0, 0).fg, Color::Red);
    EXPECT_EQ(buffer.cell(0, 0).bg, Color::Gray);
    EXPECT_EQ(buffer.cell(0, 0).modifiers, Dim);
    EXPECT_EQ(buffer.cell(0, 1).fg, Color::Black);
    EXPECT_EQ(buffer.cell(2, 1).fg, Color::Yellow);
    EXPECT_EQ(buffer.cell(2, 1).bg, Color::Gray);
    EXPECT_EQ(buffer.cell(2, 1).modifiers, Dim | Bold);
}

TEST(BufferArea, WritesOutsideTheAreaChangeNothing) {
    // The buffer covers columns 5 to 8 and rows 3 to 4. A string that starts left of the area or
    // below it is dropped whole rather than clipped to its visible part, and cell() outside the
    // area answers with a blank cell.
    Buffer buffer(Rect{5, 3, 4, 2});
    const Buffer untouched = buffer;
    buffer.set_string(4, 3, "abc", 10, {});
    buffer.set_string(5, 5, "abc", 10, {});
    buffer.set_string(9, 3, "abc", 10, {});
    buffer.set_style(Rect{0, 0, 5, 10}, fg(Color::Red));
    buffer.fill(Rect{0, 0, 5, 10}, to_glyph("x"), {});
    EXPECT_EQ(buffer.lines(), untouched.lines());
    EXPECT_EQ(buffer.cell(5, 3), Cell{});
    EXPECT_EQ(buffer.cell(0, 0), Cell{});

    buffer.set_string(8, 4, "\u4E2D", 10, {}); // last column: no room for two cells
    buffer.set_string(6, 4, "ab", 10, {});
    EXPECT_EQ(buffer.lines(), (Lines{"    ", " ab "}));
}

TEST(BufferArea, EmptyBuffersAcceptEverything) {
    // These cover zero width, zero height and a corner at the end of the range. Writes anywhere
    // must not fail, and lines() has one entry per row held.
    for (const Rect area : {Rect{}, Rect{0, 0, 0, 5}, Rect{0, 0, 5, 0}, Rect{65535, 65535, 1, 1}}) {
        Buffer buffer(area);
        buffer.set_string(65535, 65535, "abc", 65535, {});
        buffer.set_style(Rect{0, 0, 65535, 65535}, fg(Color::Red));
        EXPECT_EQ(buffer.lines().size(), area.bottom() - area.top());
    }
}

TEST(BufferArea, ResizeAndResetGiveBlankCells) {
    Buffer buffer = blank(2, 1);
    buffer.set_string(0, 0, "ab", 2, fg(Color::Red));
    // reset blanks every cell but keeps the area; growing the buffer with resize also gives blank
    // cells.
    buffer.reset();
    EXPECT_EQ(buffer.lines(), Lines{"  "});
    EXPECT_EQ(buffer.cell(0, 0), Cell{});
    buffer.resize(Rect{0, 0, 3, 2});
    EXPECT_EQ(buffer.lines(), (Lines{"   ", "   "}));
}

// A terminal may report any size up to 65535 x 65535; a buffer covers at most
// MAX_COLUMNS x MAX_ROWS of it and holds the cells of that much only.
TEST(BufferArea, HugeAreasAreCappedAndSoAreTheirCells) {
    // Width and height each stop at 1000. At x 65535 the width drops to 0 so that the right edge
    // stays in range. Construction and resize must agree, and cells() holds exactly held.area()
    // entries.
    const struct {
        Rect asked;
        Rect held;
    } cases[] = {
        {{0, 0, 4000, 4000}, {0, 0, 1000, 1000}},
        {{0, 0, 65535, 3}, {0, 0, 1000, 3}},
        {{7, 9, 2, 65535}, {7, 9, 2, 1000}},
        {{65535, 0, 10, 10}, {65535, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked.width) + "x" + std::to_string(c.asked.height));
        Buffer created(c.asked);
        Buffer resized = blank(3, 2);
        resized.resize(c.asked);
        for (const Buffer* buffer : {&created, &resized}) {
            EXPECT_EQ(buffer->area(), c.held);
            EXPECT_EQ(buffer->cells().size(), c.held.area());
        }
    }
}

} // namespace
} // namespace varnel::tui
