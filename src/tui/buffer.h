#pragma once

// The cells a frame is drawn into. A Buffer holds one Cell per column and
// row of its area (at most MAX_COLUMNS by MAX_ROWS): a grapheme cluster and
// its look, a wide cluster's right half marked as its continuation. Widgets
// write into it through a Frame, which Terminal::draw hands to the render
// function; the terminal then sends only the cells that differ from the
// previous frame's buffer (tui/terminal.h).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/rect.h"
#include "tui/style.h"
#include "tui/symbol.h"
#include "tui/width.h"

namespace varnel::tui {

// One terminal cell: a grapheme cluster and its look. The cell right of a
// wide (two-column) cluster is a continuation cell: it holds no symbol of its
// own and is never written by itself.
struct Cell {
    Symbol symbol;
    Color fg = Color::Default;
    Color bg = Color::Default;
    std::uint8_t modifiers = NoModifier;
    bool continuation = false;

    void reset() {
        symbol.set_ascii(' ');
        fg = Color::Default;
        bg = Color::Default;
        modifiers = NoModifier;
        continuation = false;
    }
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Every style reaches cells through here: the colours it sets replace the
// cells', the ones it leaves unset stay, and its modifiers are added. One
// plain loop per part the style sets, rather than three tests per cell:
// set_style then takes 3.8 times fewer instructions over a chat frame
// (callgrind, bench_frame, Chat at 80x24).
template <std::size_t Extent>
void apply_style(std::span<Cell, Extent> cells, const Style& style) {
    if (style.fg) {
        for (Cell& cell : cells) cell.fg = *style.fg;
    }
    if (style.bg) {
        for (Cell& cell : cells) cell.bg = *style.bg;
    }
    if (style.add_modifiers != NoModifier) {
        for (Cell& cell : cells) cell.modifiers = static_cast<std::uint8_t>(cell.modifiers | style.add_modifiers);
    }
}

// True when `a` and `b` hold equal cells, one by one. Cells with the same
// bytes are equal, which settles most rows with one comparison; cells with
// different bytes may still be (a long cluster lives on the heap), so those
// are compared member by member.
inline bool same_cells(std::span<const Cell> a, std::span<const Cell> b) {
    if (a.size() != b.size()) return false;
    if (a.empty() || std::memcmp(static_cast<const void*>(a.data()), static_cast<const void*>(b.data()), a.size_bytes()) == 0) {
        return true;
    }
    return std::equal(a.begin(), a.end(), b.begin());
}

// The most a buffer holds: sizes from outside (a terminal may report 65535 x
// 65535) never decide alone how much memory a frame takes.
inline constexpr std::uint16_t MAX_COLUMNS = 1000;
inline constexpr std::uint16_t MAX_ROWS = 1000;

// A grid of cells covering `area`, at most MAX_COLUMNS x MAX_ROWS of it
// (the rest is cut off). Writes outside the area are ignored. Cells change
// only through the writes below, so every cell holds one drawable cluster,
// and the cell right of a wide one is its continuation.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    [[nodiscard]] Rect area() const { return area_; }
    // Coordinates outside the area give a blank cell.
    [[nodiscard]] const Cell& cell(std::uint16_t x, std::uint16_t y) const;
    // Every cell, row by row.
    [[nodiscard]] std::span<const Cell> cells() const { return cells_; }

    // Applies `style` to every cell of `area` inside the buffer.
    void set_style(Rect area, const Style& style);

    // Writes `text` from (x, y) onwards in `style`, cluster by cluster, using
    // at most `max_width` columns; a cluster that would not fit whole is not
    // drawn. Control characters (C0, DEL, C1, line feeds included) are not
    // drawn and take no column. Reads only as much of the text as the columns
    // could show (see BYTES_PER_CELL). Returns the column after the last cell
    // drawn.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                             const Style& style);
    // Writes the printable ASCII characters at the start of `text` from
    // (x, y) on, one cell each, in `style`, using at most `max_width` columns;
    // stops at the first other byte. For text already cut into clusters: a
    // byte before a combining mark is not a cluster by itself. Returns the
    // column after the last cell written.
    std::uint16_t set_ascii(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                            const Style& style);
    // Writes one cluster at (x, y) in `style`, when it has a width and fits
    // whole; returns the column after it.
    std::uint16_t set_glyph(std::uint16_t x, std::uint16_t y, const Glyph& glyph, const Style& style) {
        if (glyph.width() == 0 || !inside(x, y) || std::uint32_t{x} + glyph.width() > end_x()) return x;
        put(index(x, y), x, glyph, style);
        return static_cast<std::uint16_t>(x + glyph.width());
    }
    // Writes `glyph` into every cell of `area` (every other one when it is
    // two columns wide) inside the buffer: borders, bars.
    void fill(Rect area, const Glyph& glyph, const Style& style);

    void resize(Rect area); // all cells reset
    void reset();           // all cells back to blank, default look

    // Test and debugging aid: each row's symbols as a string (continuation
    // cells contribute nothing).
    [[nodiscard]] std::vector<std::string> lines() const;

    // One row of cells, for reading them in a row (the diff).
    [[nodiscard]] std::span<const Cell> row(std::uint16_t y) const {
        return inside(area_.x, y) ? std::span<const Cell>(&cells_[index(area_.x, y)], area_.width) : std::span<const Cell>{};
    }

private:
    // right() for the buffer's own area, which never reaches past 65535.
    [[nodiscard]] std::uint32_t end_x() const { return std::uint32_t{area_.x} + area_.width; }
    // contains() for the buffer's own area.
    [[nodiscard]] bool inside(std::uint16_t x, std::uint16_t y) const {
        return static_cast<std::uint16_t>(x - area_.x) < area_.width && static_cast<std::uint16_t>(y - area_.y) < area_.height;
    }
    [[nodiscard]] std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
               static_cast<std::uint16_t>(x - area_.x);
    }
    // The `count` cells from `i` (column x) on, within one row, made ready to
    // be written over, each of them whole. A wide cluster that reaches into
    // them from outside loses its outside half, which becomes a blank, so the
    // screen never shows half a character; inside, every cell is written
    // anyway, so only the two ends are looked at. Every write of a cell comes
    // here.
    std::span<Cell> claim(std::size_t i, std::uint16_t x, std::size_t count) {
        if (cells_[i].continuation && x > area_.x) cells_[i - 1].symbol.set_ascii(' ');
        const std::size_t after = i + count;
        if (x + count < end_x() && cells_[after].continuation) {
            cells_[after].symbol.set_ascii(' ');
            cells_[after].continuation = false;
        }
        return {&cells_[i], count};
    }
    // Makes the cell `i` (column x) the lead of a cluster `width` columns
    // wide, which has room there, in `style`, and returns it for its symbol.
    Cell& place(std::size_t i, std::uint16_t x, std::uint16_t width, const Style& style) {
        Cell& lead = claim(i, x, width)[0];
        lead.continuation = false;
        if (width == 2) {
            Cell& trail = cells_[i + 1];
            trail.symbol.clear();
            trail.continuation = true;
            apply_style(std::span<Cell, 2>(&lead, 2), style);
        } else {
            apply_style(std::span<Cell, 1>(&lead, 1), style);
        }
        return lead;
    }
    void put(std::size_t i, std::uint16_t x, const Glyph& glyph, const Style& style) {
        Cell& lead = place(i, x, glyph.width(), style);
        const std::string_view symbol = glyph.symbol();
        if (symbol.size() == 1) {
            lead.symbol.set_ascii(symbol[0]);
        } else {
            lead.symbol = symbol;
        }
    }

    Rect area_;
    std::vector<Cell> cells_;
};

// The frame the renderer draws into for one draw.
class Frame {
public:
    explicit Frame(Buffer& buffer) : buffer_(buffer) {}
    [[nodiscard]] Rect area() const { return buffer_.area(); }
    [[nodiscard]] Buffer& buffer() { return buffer_; }

    template <typename Widget>
    void render(const Widget& widget, Rect area) {
        widget.render(area, buffer_);
    }

private:
    Buffer& buffer_;
};

} // namespace varnel::tui
