#include "tui/buffer.h"

#include <algorithm>

#include "tui/width.h"

namespace varnel::tui {

void Cell::apply(const Style& style) {
    if (style.fg) fg = style.fg;
    if (style.bg) bg = style.bg;
    modifiers = static_cast<std::uint8_t>(modifiers | style.add_modifiers);
}

namespace {

Rect capped(Rect area) {
    area = area.clipped();
    area.width = std::min(area.width, MAX_COLUMNS);
    area.height = std::min(area.height, MAX_ROWS);
    return area;
}

} // namespace

Buffer::Buffer(Rect area) : area_(capped(area)), cells_(area_.area()) {}

std::size_t Buffer::index(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
}

const Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) const {
    static const Cell blank;
    return area_.contains(x, y) ? cells_[index(x, y)] : blank;
}

Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) {
    if (area_.contains(x, y)) return cells_[index(x, y)];
    outside_.reset();
    return outside_;
}

void Buffer::set_style(Rect area, const Style& style) {
    const Rect target = area.intersection(area_);
    for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
        for (std::uint16_t x = target.left(); x < target.right(); ++x) cells_[index(x, y)].apply(style);
    }
}

// Makes column x stand alone: when it holds half of a wide cluster, the
// other half becomes a blank, so the screen never shows half a character.
void Buffer::split_wide_at(std::uint16_t x, std::uint16_t y) {
    Cell& here = cells_[index(x, y)];
    const auto blank = [](Cell& cell) {
        cell.symbol.assign(1, ' ');
        cell.continuation = false;
    };
    if (here.continuation) {
        if (x > area_.left()) blank(cells_[index(static_cast<std::uint16_t>(x - 1), y)]);
        blank(here);
    } else if (x + 1 < area_.right() && cells_[index(static_cast<std::uint16_t>(x + 1), y)].continuation) {
        blank(cells_[index(static_cast<std::uint16_t>(x + 1), y)]);
    }
}

void Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view symbol, std::uint16_t width, const Style& style) {
    const auto next = static_cast<std::uint16_t>(x + 1);
    split_wide_at(x, y);
    if (width == 2) split_wide_at(next, y);
    Cell& lead = cells_[index(x, y)];
    lead.symbol.assign(symbol);
    lead.continuation = false;
    lead.apply(style);
    if (width == 2) {
        Cell& trail = cells_[index(next, y)];
        trail.symbol.clear();
        trail.continuation = true;
        trail.apply(style);
    }
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                 const Style& style) {
    if (!area_.contains(x, y)) return x;
    const auto limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
    std::uint32_t column = x;
    Graphemes graphemes(text);
    for (auto cluster = graphemes.next(); !cluster.empty(); cluster = graphemes.next()) {
        const Glyph glyph = to_glyph(cluster);
        if (glyph.width == 0) continue;
        if (column + glyph.width > limit) break;
        put(static_cast<std::uint16_t>(column), y, glyph.symbol, glyph.width, style);
        column += glyph.width;
    }
    return static_cast<std::uint16_t>(column);
}

void Buffer::resize(Rect area) {
    area_ = capped(area);
    cells_.assign(area.area(), Cell{});
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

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
