/*
 * Draws a bordered or plain box with a title into a Buffer and reports the area left for its
 * content. inner() removes the border and then the side padding from an area; render() draws the
 * border lines, then the corners over their ends, then the title spans along the top row.
 * render_block() runs both in that order for an optional block.
 */
#include "tui/widgets.h"

#include "tui/width.h"

namespace varnel::tui {
namespace {

// The glyphs of a border, made once.
struct BorderGlyphs {
    Glyph horizontal = to_glyph("─");
    Glyph vertical = to_glyph("│");
    Glyph top_left;
    Glyph top_right;
    Glyph bottom_left;
    Glyph bottom_right;
};

const BorderGlyphs PLAIN{.top_left = to_glyph("┌"), .top_right = to_glyph("┐"), .bottom_left = to_glyph("└"),
                         .bottom_right = to_glyph("┘")};
const BorderGlyphs ROUNDED{.top_left = to_glyph("╭"), .top_right = to_glyph("╮"), .bottom_left = to_glyph("╰"),
                           .bottom_right = to_glyph("╯")};

} // namespace

// Each padding is capped at the width that remains, so the width never wraps below zero. For
// example, with an inner width of 3 and padding_left 5, x moves by 3, the width becomes 0, and
// padding_right then takes nothing.
Rect Block::inner(Rect area) const {
    Rect inner = area.clipped();
    if (borders) inner = inner.shrink(1, 1);
    const auto left = std::min(padding_left, inner.width);
    inner.x = static_cast<std::uint16_t>(inner.x + left);
    inner.width = static_cast<std::uint16_t>(inner.width - left);
    inner.width = static_cast<std::uint16_t>(inner.width - std::min(padding_right, inner.width));
    return inner;
}

void Block::render(Rect area, Buffer& buffer) const {
    area = area.clipped();
    if (area.empty()) return;
    if (borders) {
        // The area is known not to be empty here, so right() - 1 and bottom() - 1 are the last
        // column and last row.
        const auto last_x = static_cast<std::uint16_t>(area.right() - 1);
        const auto last_y = static_cast<std::uint16_t>(area.bottom() - 1);
        const BorderGlyphs& glyphs = kind == BorderKind::Rounded ? ROUNDED : PLAIN;
        buffer.fill(Rect{area.x, area.y, area.width, 1}, glyphs.horizontal, border_style);
        buffer.fill(Rect{area.x, last_y, area.width, 1}, glyphs.horizontal, border_style);
        buffer.fill(Rect{area.x, area.y, 1, area.height}, glyphs.vertical, border_style);
        buffer.fill(Rect{last_x, area.y, 1, area.height}, glyphs.vertical, border_style);
        // The corners are set after the four fills, so they replace the line glyphs at the ends.
        buffer.set_glyph(area.x, area.y, glyphs.top_left, border_style);
        buffer.set_glyph(last_x, area.y, glyphs.top_right, border_style);
        buffer.set_glyph(area.x, last_y, glyphs.bottom_left, border_style);
        buffer.set_glyph(last_x, last_y, glyphs.bottom_right, border_style);
    }
    // On a bordered block the title sits between the two top corners.
    const std::uint16_t inset = borders ? 1 : 0;
    // For a bordered area at x 0 with width 10, end is 9 and x starts at 1, so the title stays
    // within columns 1 to 8. The min keeps end from passing below the area's left edge.
    const auto end = static_cast<std::uint16_t>(area.right() - std::min<std::uint16_t>(inset, area.width));
    auto x = static_cast<std::uint16_t>(area.x + inset);
    for (const Span& span : title.spans) {
        if (x >= end) break;
        // The span's style over the title style over the border style.
        const std::uint16_t span_end =
            buffer.set_string(x, area.y, span.content, static_cast<std::uint16_t>(end - x), border_style);
        const Rect cells{x, area.y, static_cast<std::uint16_t>(span_end - x), 1};
        buffer.set_style(cells, title_style);
        buffer.set_style(cells, span.style);
        // set_string returns the column after the last one written, so each span starts where the
        // previous one stopped.
        x = span_end;
    }
}

// Without a block the content gets the whole area.
Rect render_block(const std::optional<Block>& block, Rect area, Buffer& buffer) {
    if (!block) return area;
    block->render(area, buffer);
    return block->inner(area);
}

} // namespace varnel::tui
