/*
 * Checks that the list widget draws one item per row inside its block. Each item's style spans the
 * whole inner row, text is cut at the inner edge, and control bytes are dropped rather than sent
 * through.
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

TEST(ListRender, OneRowPerItemWithItsStyleAcrossTheRow) {
    List list;
    // The third item's escape byte and line feed are not drawn, which leaves "[31m". The fourth
    // item falls below the three inner rows.
    list.items = {{"gpt-4o", fg(Color::Black).with_bg(Color::Yellow).with(Bold)},
                  {"a-very-long-model-name", fg(Color::White)},
                  {"bad\x1b[31m\n", {}},
                  {"hidden", fg(Color::Red)}};
    Block block;
    block.borders = true;
    block.kind = BorderKind::Rounded;
    block.title = "Models";
    list.block = block;

    const Buffer buffer = render(list, 10, 5);
    EXPECT_EQ(buffer.lines(), (Lines{"╭Models──╮", "│gpt-4o  │", "│a-very-l│", "│bad[31m │", "╰────────╯"}));
    // The first item's black (0) on yellow (3) bold style covers all 8 inner cells, not just the 6
    // of "gpt-4o", and stops at the borders.
    EXPECT_EQ(testing::fg_row(buffer, 1), ".00000000.");
    EXPECT_EQ(testing::bg_row(buffer, 1), ".33333333.");
    EXPECT_EQ(testing::modifier_row(buffer, 1), "-bbbbbbbb-");
    EXPECT_EQ(testing::fg_row(buffer, 2), ".ffffffff.");
    EXPECT_EQ(testing::fg_row(buffer, 3), "..........");
}

TEST(ListRender, NoItemsNoBlock) {
    EXPECT_EQ(render(List{}, 3, 1).lines(), Lines{"   "});
    List list;
    list.items = {{"ab", {}}, {"\u4E2D\u4E2D", {}}};
    // Each of the two wide characters takes 2 columns, so only one fits in 3. The third column
    // stays blank rather than showing half a character.
    EXPECT_EQ(render(list, 3, 2).lines(), (Lines{"ab ", "\u4E2D "}));
}

} // namespace
} // namespace varnel::tui
