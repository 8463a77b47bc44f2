/*
 * Checks that the gauge widget fills columns in proportion to its percent, rounding to the nearest
 * column, and writes the percent label centred on the middle row. It also checks that the label is
 * coloured by whether it lies over the filled part. Each test builds a gauge with the helper,
 * renders it into a fresh buffer with testing::render, and compares the symbol rows and the
 * per-cell colour maps.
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

// Sets only the percent and the bar colour and leaves every other field at its default, so no
// block is drawn unless a test adds one.
Gauge gauge(std::uint16_t percent, Color colour = Color::Green) {
    Gauge g;
    g.percent = percent;
    g.bar_color = colour;
    return g;
}

TEST(GaugeRender, FillsRoundedColumnsAndCentresTheLabel) {
    struct Case {
        const char* name;
        std::uint16_t percent;
        std::uint16_t width;
        std::uint16_t height;
        Lines expected;
    };
    // Worked numbers: 50% of 5 columns is 2.5 and gives three filled columns, while 49% is 2.45
    // and gives two. 33% of 9 is 2.97 and gives 3, and 1% of 9 is 0.09 and gives none. The label
    // starts at (width minus label width) / 2: for "50%" in 10 columns that is (10-3)/2 = 3, and
    // for "0%" it is 4. The label sits on row height/2, which is row 1 for both 2 and 3 rows.
    const std::vector<Case> cases = {
        {"empty", 0, 10, 3, {"          ", "    0%    ", "          "}},
        {"half", 50, 10, 3, {"█████     ", "███50%    ", "█████     "}},
        {"full", 100, 10, 3, {"██████████", "███100%███", "██████████"}},
        {"half a column rounds up", 50, 5, 2, {"███  ", "█50% "}},
        {"below half rounds down", 49, 5, 2, {"██   ", "█49% "}},
        {"a third", 33, 9, 2, {"███      ", "███33%   "}},
        {"one percent of a narrow bar", 1, 9, 2, {"         ", "   1%    "}},
        {"middle row of two is the second", 50, 4, 2, {"██  ", "50% "}},
        {"above 100 is clamped", 250, 6, 1, {"█100%█"}},
        {"label wider than the bar is cut", 100, 2, 1, {"10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(gauge(c.percent), c.width, c.height).lines(), c.expected);
    }
}

// Over the filled part the label shows in the default colour on the bar
// colour; elsewhere it keeps the bar colour in front.
TEST(GaugeRender, LabelColoursOverAndBesideTheBar) {
    // Cyan is palette index 6. Columns 0 to 4 are filled, so the "5" and "0" at columns 3 and 4
    // get the default foreground on a cyan background, while the "%" at column 5 keeps cyan in
    // front. Even blank cells carry the cyan foreground.
    const Buffer half = render(gauge(50, Color::Cyan), 10, 3);
    EXPECT_EQ(testing::fg_row(half, 0), "6666666666");
    EXPECT_EQ(testing::fg_row(half, 1), "666..66666");
    EXPECT_EQ(testing::bg_row(half, 1), "...66.....");
    EXPECT_EQ(testing::bg_row(half, 0), "..........");

    const Buffer full = render(gauge(100, Color::Cyan), 10, 1);
    EXPECT_EQ(testing::fg_row(full, 0), "666....666");
    EXPECT_EQ(testing::bg_row(full, 0), "...6666...");

    const Buffer empty = render(gauge(0, Color::Cyan), 10, 1);
    EXPECT_EQ(testing::fg_row(empty, 0), "6666666666");
    EXPECT_EQ(testing::bg_row(empty, 0), "..........");
}

// The border takes the outer cells, so the gauge gets 10 inner columns and its label starts at
// inner column 3. The bar keeps its default green (2) while the border and title row are cyan (6).
TEST(GaugeRender, InsideABlock) {
    Gauge g = gauge(50);
    Block block;
    block.borders = true;
    block.title = "Progress";
    block.border_style = fg(Color::Cyan);
    g.block = block;
    const Buffer buffer = render(g, 12, 3);
    EXPECT_EQ(buffer.lines(), (Lines{"┌Progress──┐", "│███50%    │", "└──────────┘"}));
    EXPECT_EQ(testing::fg_row(buffer, 0), "666666666666");
    EXPECT_EQ(testing::fg_row(buffer, 1), "6222..222226");
}

} // namespace
} // namespace varnel::tui
