/*
 * Stores a grid of cells over a rectangle and writes text, glyphs and styles into it. Each write
 * is clipped to the grid, either by intersecting with area_ or by a width limit that stops before
 * a glyph would cross the edge. lines() reads the grid back as one string per row.
 */
#include "tui/buffer.h"

#include <algorithm>

#include "tui/width.h"

namespace varnel::tui {

namespace {

// Besides clipping, the area is capped at MAX_COLUMNS by MAX_ROWS, which bounds the size of
// cells_.
Rect capped(Rect area) {
    area = area.clipped();
    area.width = std::min(area.width, MAX_COLUMNS);
    area.height = std::min(area.height, MAX_ROWS);
    return area;
}

} // namespace

Buffer::Buffer(Rect area) : area_(capped(area)), cells_(area_.area()) {}

const Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) const {
    // Any position outside the grid reads as one shared blank cell instead of indexing out of
    // range.
    static const Cell blank;
    return area_.contains(x, y) ? cells_[index(x, y)] : blank;
}

void Buffer::set_style(Rect area, const Style& style) {
    const Rect target = area.intersection(area_);
    for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
        apply_style(std::span<Cell>(&cells_[index(target.left(), y)], target.width), style);
    }
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                 const Style& style) {
    if (!inside(x, y)) return x;
    // The sum is taken in 32 bits, so x + max_width cannot wrap around a 16-bit column.
    const auto limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, end_x());
    std::uint32_t column = x;
    std::size_t i = index(x, y);
    read_glyphs(text, (limit - x + 1) * BYTES_PER_CELL, [&](const Glyph& glyph) {
        // A glyph that does not fit ends the write. For example, with x 8 and limit 10, a
        // two-column glyph at column 9 gives 9 + 2 > 10, so the write stops and 9 is returned.
        if (column + glyph.width() > limit) return false;
        put(i, static_cast<std::uint16_t>(column), glyph, style);
        column += glyph.width();
        i += glyph.width();
        return true;
    });
    return static_cast<std::uint16_t>(column);
}

std::uint16_t Buffer::set_ascii(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                const Style& style) {
    if (!inside(x, y)) return x;
    const std::size_t most = std::min<std::size_t>({text.size(), max_width, end_x() - x});
    std::size_t count = 0;
    while (count < most && is_printable_ascii(text[count])) ++count;
    if (count == 0) return x;
    const std::span<Cell> cells = claim(index(x, y), x, count);
    for (std::size_t k = 0; k < count; ++k) {
        cells[k].symbol.set_ascii(text[k]);
        cells[k].continuation = false;
    }
    apply_style(cells, style);
    return static_cast<std::uint16_t>(x + count);
}

void Buffer::fill(Rect area, const Glyph& glyph, const Style& style) {
    const Rect target = area.intersection(area_);
    const std::uint16_t width = glyph.width();
    // A zero-width glyph, or a target outside the grid, writes nothing.
    if (width == 0 || target.empty()) return;
    const Symbol symbol(glyph.symbol()); // made once, copied into each cell
    if (width == 1) {
        // Borders and bars: a row of cells at a time.
        for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
            const std::span<Cell> cells = claim(index(target.left(), y), target.left(), target.width);
            for (Cell& cell : cells) {
                cell.symbol = symbol;
                cell.continuation = false;
            }
            apply_style(cells, style);
        }
        return;
    }
    for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
        std::size_t i = index(target.left(), y);
        // Only whole glyphs are placed. For a target 5 columns wide and a 2-column glyph, glyphs
        // go at offsets 0 and 2, and the last column is left as it was.
        for (std::uint32_t x = target.left(); x + width <= target.right(); x += width, i += width) {
            place(i, static_cast<std::uint16_t>(x), width, style).symbol = symbol;
        }
    }
}

void Buffer::resize(Rect area) {
    area_ = capped(area);
    // Every cell is blank after a resize, even where the old and new areas overlap.
    cells_.assign(area_.area(), Cell{});
}

void Buffer::reset() {
    // Unlike resize, this keeps the grid's size and clears each cell in place.
    for (Cell& cell : cells_) cell.reset();
}

std::vector<std::string> Buffer::lines() const {
    std::vector<std::string> rows;
    rows.reserve(area_.height);
    for (std::uint16_t y = area_.top(); y < area_.bottom(); ++y) {
        std::string row;
        for (std::uint16_t x = area_.left(); x < area_.right(); ++x) row += cells_[index(x, y)].symbol;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace varnel::tui
