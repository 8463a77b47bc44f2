#pragma once

#include <cstdint>
#include <optional>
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
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::uint8_t modifiers = NoModifier;
    bool continuation = false;

    // Keeps colours the style leaves unset, adds its modifiers.
    void apply(const Style& style) {
        if (style.fg) fg = style.fg;
        if (style.bg) bg = style.bg;
        modifiers = static_cast<std::uint8_t>(modifiers | style.add_modifiers);
    }
    void reset() {
        symbol.set_ascii(' ');
        fg = std::optional<Color>{};
        bg = std::optional<Color>{};
        modifiers = NoModifier;
        continuation = false;
    }
    friend bool operator==(const Cell&, const Cell&) = default;
};

// The most a buffer holds: sizes from outside (a terminal may report 65535 x
// 65535) never decide alone how much memory a frame takes.
inline constexpr std::uint16_t MAX_COLUMNS = 1000;
inline constexpr std::uint16_t MAX_ROWS = 1000;

// A grid of cells covering `area`, at most MAX_COLUMNS x MAX_ROWS of it
// (the rest is cut off). Writes outside the area are ignored.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    [[nodiscard]] Rect area() const { return area_; }
    // Coordinates outside the area give a scratch cell that belongs to no
    // position, so a stray write changes nothing on screen.
    [[nodiscard]] const Cell& cell(std::uint16_t x, std::uint16_t y) const;
    [[nodiscard]] Cell& cell(std::uint16_t x, std::uint16_t y);

    // Applies `style` to every cell of `area` inside the buffer.
    void set_style(Rect area, const Style& style);

    // Writes `text` from (x, y) onwards in `style`, cluster by cluster, using
    // at most `max_width` columns; a cluster that would not fit whole is not
    // drawn. Control characters (C0, DEL, C1, line feeds included) are not
    // drawn and take no column. Returns the column after the last cell drawn.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                             const Style& style);
    // Writes one cluster as `to_glyph` gave it at (x, y) in `style`, when it
    // has a width and fits whole; returns the column after it.
    std::uint16_t set_glyph(std::uint16_t x, std::uint16_t y, const Glyph& glyph, const Style& style) {
        if (glyph.width == 1 && inside(x, y)) {
            if (glyph.symbol.size() == 1) {
                put_ascii(x, y, glyph.symbol[0], style);
            } else {
                put(x, y, glyph.symbol, 1, style);
            }
            return static_cast<std::uint16_t>(x + 1);
        }
        return set_other_glyph(x, y, glyph, style);
    }
    // Writes `glyph` into every cell of `area` (every other one when it is
    // two columns wide) inside the buffer: borders, bars.
    void fill(Rect area, const Glyph& glyph, const Style& style);

    void resize(Rect area); // all cells reset
    void reset();           // all cells back to blank, default look

    // Test and debugging aid: each row's symbols as a string (continuation
    // cells contribute nothing).
    [[nodiscard]] std::vector<std::string> lines() const;

private:
    friend void append_diff(std::string& out, const Buffer& previous, const Buffer& next); // walks the cells directly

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
    void put(std::uint16_t x, std::uint16_t y, std::string_view symbol, std::uint16_t width, const Style& style);
    std::uint16_t set_other_glyph(std::uint16_t x, std::uint16_t y, const Glyph& glyph, const Style& style);
    void put_ascii(std::uint16_t x, std::uint16_t y, char c, const Style& style) {
        const std::size_t i = index(x, y);
        Cell& cell = cells_[i];
        if (cell.continuation || (x + 1u < end_x() && cells_[i + 1].continuation)) split_wide_at(x, y);
        cell.symbol.set_ascii(c);
        cell.apply(style);
    }
    void split_wide_at(std::uint16_t x, std::uint16_t y);

    Rect area_;
    std::vector<Cell> cells_;
    Cell outside_; // what cell() hands out for coordinates outside the area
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
