#pragma once

// The widgets: Block (borders, a title, padding), Paragraph (lines,
// wrapped or cut), List (one row per item) and Gauge (a bar with its
// percentage). Each is a plain value built anew for every frame and drawn
// with render(area, buffer), usually through Frame::render; whatever must
// outlive a frame, a scroll position or a selection, lives in the
// application's state, not here.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tui/buffer.h"
#include "tui/rect.h"
#include "tui/style.h"
#include "tui/text.h"

namespace varnel::tui {

enum class BorderKind : std::uint8_t { Plain, Rounded };

// Borders on all four sides (or none), a title on the top border and padding.
struct Block {
    bool borders = false;
    BorderKind kind = BorderKind::Plain;
    Style border_style;
    Line title;
    Style title_style; // patched over border_style for the title's cells
    std::uint16_t padding_left = 0;
    std::uint16_t padding_right = 0;

    [[nodiscard]] Rect inner(Rect area) const;
    void render(Rect area, Buffer& buffer) const;
};

// Draws `block` over `area` when there is one; returns the area left inside
// it (the whole area without a block).
Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buffer);

enum class Alignment : std::uint8_t { Left, Center };

// Lines of styled text over a base style, optionally word-wrapped. Only the
// lines that reach the area are read, each only as far as the rows left for
// it could show it (see BYTES_PER_CELL).
struct Paragraph {
    std::vector<Line> lines;
    Style style; // applied to every cell of the area first
    Alignment alignment = Alignment::Left;
    bool wrap = false; // word wrap with trimming of leading whitespace on each row
    // With `wrap`: the white space a line starts with is kept on its first
    // row (a block of code keeps its indentation); later rows still trim.
    bool keep_indent = false;
    std::optional<Block> block;

    void render(Rect area, Buffer& buffer) const;
};

struct ListItem {
    std::string_view text; // borrowed; read only as far as its row shows it
    Style style; // applied across the full inner width of the item's row
};

struct List {
    std::vector<ListItem> items;
    std::optional<Block> block;

    void render(Rect area, Buffer& buffer) const;
};

// A horizontal bar filled to `percent` (0..100) with a centred "{}%" label.
struct Gauge {
    std::uint16_t percent = 0;
    Color bar_color = Color::Green;
    std::optional<Block> block;

    void render(Rect area, Buffer& buffer) const;
};

} // namespace varnel::tui
