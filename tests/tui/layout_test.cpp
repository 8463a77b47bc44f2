/*
 * Tests distribute_rows, which turns a list of length and at-least constraints into one height per
 * constraint for a given number of rows. It also tests split_vertical, which cuts a Rect, less a
 * margin, into slots. Two helpers draw each result as letters, one per slot, so a case shows which
 * rows each slot took and which rows stayed unused. The cases cover exact fits, leftover rows,
 * shortage, zero rows, no constraints, values at the 16-bit limit, and areas near the far
 * coordinate limit.
 */
#include "tui/layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/buffer.h"

namespace varnel::tui {
namespace {

using C = Constraint;

// One letter per slot, one character per row; rows no slot takes are dots.
std::string picture(std::uint16_t rows, const std::vector<C>& constraints) {
    // Rows start as dots, so rows that no slot claims stay visible in the picture.
    std::string out(rows, '.');
    std::size_t row = 0;
    char letter = 'a';
    for (const std::uint16_t height : distribute_rows(rows, constraints)) {
        for (std::uint16_t i = 0; i < height; ++i, ++row) {
            // If the heights add up to more than the rows given, the helper returns a marked
            // string, so the comparison fails visibly instead of writing out of range.
            if (row >= out.size()) return "slot past the end: " + out;
            out[row] = letter;
        }
        ++letter;
    }
    return out;
}

TEST(DistributeRows, SharesTheRows) {
    struct Case {
        const char* name;
        std::uint16_t rows;
        std::vector<C> constraints;
        std::string expected;
    };
    // Worked examples: 7 rows with one fixed row of 2 leave 5, which the two at-least slots split
    // 3 and 2, with the first taking the odd row. With 4 rows and lengths 3, 3 plus an at-least
    // slot, the heights are 3, 1 and 0, filled top to bottom.
    const std::vector<Case> cases = {
        {"exact fit", 6, {C::length(3), C::length(3)}, "aaabbb"},
        {"the at-least row takes the rest", 10, {C::length(3), C::min(0), C::length(3)}, "aaabbbbccc"},
        {"content above a help bar", 10, {C::min(0), C::length(3)}, "aaaaaaabbb"},
        {"at-least keeps its minimum", 5, {C::min(2), C::length(3)}, "aabbb"},
        {"two at-least rows share, the first takes the odd row", 7, {C::min(0), C::length(2), C::min(0)},
         "aaabbcc"},
        {"without an at-least row the rest stays empty", 8, {C::length(3), C::length(3)}, "aaabbb.."},
        {"too small: filled top to bottom", 4, {C::length(3), C::length(3), C::min(0)}, "aaab"},
        {"too small for an at-least minimum", 2, {C::min(3), C::length(3)}, "aa"},
        {"no rows", 0, {C::length(3), C::min(0)}, ""},
        {"no constraints", 3, {}, "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picture(c.rows, c.constraints), c.expected);
        // There is one height per constraint even when the rows run out, so a slot's position
        // always matches its constraint's position.
        EXPECT_EQ(distribute_rows(c.rows, c.constraints).size(), c.constraints.size());
    }
}

TEST(DistributeRows, LargeValuesDoNotOverflow) {
    const std::vector<C> constraints = {C::length(65535), C::min(65535), C::length(65535)};
    // The constraints add up to three times 65535, past the uint16 range, yet the heights still
    // sum to exactly 65535. 65535 is odd, so the two at-least slots split it 32768 / 32767.
    EXPECT_EQ(distribute_rows(65535, constraints), (std::vector<std::uint16_t>{65535, 0, 0}));
    const std::vector<C> flexible = {C::min(0), C::min(0)};
    EXPECT_EQ(distribute_rows(65535, flexible), (std::vector<std::uint16_t>{32768, 32767}));
}

// Each slot filled with its letter inside a buffer showing the whole area.
std::vector<std::string> split_picture(Rect area, std::uint16_t margin, const std::vector<C>& constraints) {
    // An 8x8 buffer at the origin covers every area used by the pictures below, so each slot is
    // drawn where split_vertical put it.
    Buffer buffer(Rect{0, 0, 8, 8});
    char letter = 'a';
    for (const Rect slot : split_vertical(area, margin, constraints)) {
        // A non-empty slot must lie wholly inside the area it was cut from.
        EXPECT_TRUE(slot.empty() || slot.intersection(area) == slot) << letter;
        for (std::uint16_t y = slot.top(); y < slot.bottom(); ++y) {
            buffer.set_string(slot.x, y, std::string(slot.width, letter), slot.width, {});
        }
        ++letter;
    }
    return buffer.lines();
}

TEST(SplitVertical, CutsTheAreaLessTheMargin) {
    const std::vector<C> body = {C::length(2), C::min(0), C::length(1)};
    EXPECT_EQ(split_picture(Rect{0, 0, 8, 8}, 0, body),
              (std::vector<std::string>{"aaaaaaaa", "aaaaaaaa", "bbbbbbbb", "bbbbbbbb", "bbbbbbbb", "bbbbbbbb",
                                        "bbbbbbbb", "cccccccc"}));
    // Area {1,1,7,7} less a margin of 1 leaves x 2..6 (5 columns) and y 2..6 (5 rows). That gives
    // 2 rows to "a", the remaining 2 to "b" and 1 to "c".
    EXPECT_EQ(split_picture(Rect{1, 1, 7, 7}, 1, body),
              (std::vector<std::string>{"        ", "        ", "  aaaaa ", "  aaaaa ", "  bbbbb ", "  bbbbb ",
                                        "  ccccc ", "        "}));
    // Too small for its fixed rows: the slots still stay inside.
    EXPECT_EQ(split_picture(Rect{0, 2, 8, 4}, 1, body),
              (std::vector<std::string>{"        ", "        ", "        ", " aaaaaa ", " aaaaaa ", "        ",
                                        "        ", "        "}));
}

// The areas are empty, a single cell, too narrow or too short for the margin, and one whose far
// edge lies past 65535. The slots must stay inside each of them.
TEST(SplitVertical, SlotsStayInsideTinyAndFarAreas) {
    const std::vector<C> body = {C::length(3), C::min(0)};
    for (const Rect area : {Rect{}, Rect{3, 3, 1, 1}, Rect{0, 0, 2, 8}, Rect{0, 0, 8, 2}, Rect{65530, 65530, 9, 9}}) {
        for (const Rect slot : split_vertical(area, 1, body)) {
            // A margin of 1 on each side leaves no inner width when the area is 2 columns wide or
            // less, so every slot of such an area must be empty.
            EXPECT_TRUE(slot.empty() || area.width > 2) << area.x << "," << area.y;
            EXPECT_GE(slot.x, area.x);
            EXPECT_GE(slot.y, area.y);
            EXPECT_LE(slot.right(), area.right());
            EXPECT_LE(slot.bottom(), area.bottom());
        }
    }
}

} // namespace
} // namespace varnel::tui
