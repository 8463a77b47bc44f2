/*
 * Draws each widget type at every width and height from 0 to 6 and at several positions, including
 * ones off an 8 by 8 buffer and at the end of the coordinate range. It checks that drawing touches
 * no cell outside the requested area. The widgets carry wide characters, an emoji, an embedded
 * newline, an escape sequence and a bordered, padded block, so every clipping path runs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/widgets.h"

namespace varnel::tui {
namespace {

// Every widget at every small size and position, partly outside the buffer
// too: it draws only inside its area and the buffer keeps its invariants.
TEST(WidgetBounds, NothingIsDrawnOutsideTheArea) {
    Block block;
    block.borders = true;
    block.title = "\U0001F916 Title";
    block.padding_left = 1;
    block.padding_right = 1;

    Paragraph paragraph;
    paragraph.lines = {"a \u4E2D\u6587 wrapped\n text", "", "\x1b[31m"};
    paragraph.style = fg(Color::Red);
    paragraph.block = block;
    Paragraph wrapped = paragraph;
    wrapped.wrap = true;
    wrapped.alignment = Alignment::Center;
    List list;
    list.items = {{"one \u4E2D", fg(Color::Blue)}, {"two", {}}};
    list.block = block;
    Gauge gauge;
    gauge.percent = 50;
    gauge.block = block;

    const Rect screen{0, 0, 8, 8};
    // A fresh buffer for each draw means that any cell outside the area that differs from Cell{}
    // is a stray write.
    const auto check = [&](const auto& widget, Rect area) {
        Buffer buffer(screen);
        widget.render(area, buffer);
        for (std::uint16_t y = 0; y < 8; ++y) {
            for (std::uint16_t x = 0; x < 8; ++x) {
                const Cell& cell = buffer.cell(x, y);
                if (!area.contains(x, y)) {
                    ASSERT_EQ(cell, Cell{}) << x << "," << y << " area " << area.x << "," << area.y << " "
                                            << area.width << "x" << area.height;
                }
                // A continuation cell at column 0, or right after another continuation, would be
                // the second half of a cluster that has no first half.
                if (cell.continuation) {
                    ASSERT_GT(x, 0);
                    ASSERT_FALSE(buffer.cell(static_cast<std::uint16_t>(x - 1), y).continuation);
                }
            }
        }
    };
    for (std::uint16_t width = 0; width <= 6; ++width) {
        for (std::uint16_t height = 0; height <= 6; ++height) {
            for (const std::uint16_t at : {0, 1, 5, 7, 8, 65535}) {
                const Rect area{at, at, width, height};
                check(block, area);
                check(paragraph, area);
                check(wrapped, area);
                check(list, area);
                check(gauge, area);
            }
        }
    }
}

} // namespace
} // namespace varnel::tui
