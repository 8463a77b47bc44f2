#include "tui/buffer.h"

#include <algorithm>

#include "tui/width.h"

namespace varnel::tui {

namespace {

// A printable ASCII byte followed by another ASCII byte (or by nothing) is a
// grapheme cluster of its own, one column wide: the common case, which needs
// neither the grapheme rules nor the width table.
bool lone_printable_ascii(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    return c >= 0x20 && c < 0x7F && (i + 1 == text.size() || static_cast<unsigned char>(text[i + 1]) < 0x80);
}

Rect capped(Rect area) {
    area = area.clipped();
    area.width = std::min(area.width, MAX_COLUMNS);
    area.height = std::min(area.height, MAX_ROWS);
    return area;
}

} // namespace

Buffer::Buffer(Rect area) : area_(capped(area)), cells_(area_.area()) {}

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
    // One plain loop per part the style sets, instead of three tests per cell.
    for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
        Cell* row = &cells_[index(target.left(), y)];
        if (style.fg) {
            for (std::uint16_t i = 0; i < target.width; ++i) row[i].fg = style.fg;
        }
        if (style.bg) {
            for (std::uint16_t i = 0; i < target.width; ++i) row[i].bg = style.bg;
        }
        if (style.add_modifiers != NoModifier) {
            for (std::uint16_t i = 0; i < target.width; ++i) row[i].modifiers |= style.add_modifiers;
        }
    }
}

// Makes column x stand alone: when it holds half of a wide cluster, the
// other half becomes a blank, so the screen never shows half a character.
void Buffer::split_wide_at(std::uint16_t x, std::uint16_t y) {
    Cell& here = cells_[index(x, y)];
    const auto blank = [](Cell& cell) {
        cell.symbol.set_ascii(' ');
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
    if (width == 1) {
        const std::size_t i = index(x, y);
        Cell& cell = cells_[i];
        if (cell.continuation || (x + 1u < end_x() && cells_[i + 1].continuation)) split_wide_at(x, y);
        cell.symbol = symbol;
        cell.apply(style);
        return;
    }
    const auto next = static_cast<std::uint16_t>(x + 1);
    split_wide_at(x, y);
    if (width == 2) split_wide_at(next, y);
    Cell& lead = cells_[index(x, y)];
    lead.symbol = symbol;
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
    std::size_t i = 0;
    while (i < text.size()) {
        if (lone_printable_ascii(text, i)) {
            // A run of them, written cell after cell along the row.
            std::size_t run_end = i + 1;
            while (run_end < text.size() && lone_printable_ascii(text, run_end)) ++run_end;
            const std::size_t fits = std::min<std::size_t>(run_end - i, limit - column);
            Cell* row = &cells_[index(static_cast<std::uint16_t>(column), y)];
            const std::uint32_t beyond = end_x() - column;
            for (std::size_t k = 0; k < fits; ++k) {
                Cell& cell = row[k];
                if (cell.continuation || (k + 1 < beyond && row[k + 1].continuation)) {
                    split_wide_at(static_cast<std::uint16_t>(column + k), y);
                }
                cell.symbol.set_ascii(text[i + k]);
                cell.apply(style);
            }
            column += static_cast<std::uint32_t>(fits);
            if (fits < run_end - i) break; // the rest does not fit
            i = run_end;
            continue;
        }
        const std::string_view cluster = Graphemes(text.substr(i)).next();
        i += cluster.size();
        const Glyph glyph = to_glyph(cluster);
        if (glyph.width == 0) continue;
        if (column + glyph.width > limit) break;
        put(static_cast<std::uint16_t>(column), y, glyph.symbol, glyph.width, style);
        column += glyph.width;
    }
    return static_cast<std::uint16_t>(column);
}

std::uint16_t Buffer::set_other_glyph(std::uint16_t x, std::uint16_t y, const Glyph& glyph, const Style& style) {
    if (glyph.width == 0 || !area_.contains(x, y) || std::uint32_t{x} + glyph.width > area_.right()) return x;
    put(x, y, glyph.symbol, glyph.width, style);
    return static_cast<std::uint16_t>(x + glyph.width);
}

void Buffer::fill(Rect area, const Glyph& glyph, const Style& style) {
    const Rect target = area.intersection(area_);
    if (glyph.width != 1) {
        for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
            for (std::uint32_t x = target.left(); x + glyph.width <= target.right(); x += std::max<std::uint16_t>(glyph.width, 1)) {
                set_other_glyph(static_cast<std::uint16_t>(x), y, glyph, style);
            }
        }
        return;
    }
    const Symbol symbol(glyph.symbol);
    // Cells of the buffer's row after the target, which a wide cluster may reach into.
    const std::uint32_t beyond = end_x() - target.left();
    for (std::uint16_t y = target.top(); y < target.bottom(); ++y) {
        Cell* row = &cells_[index(target.left(), y)];
        for (std::uint16_t column = 0; column < target.width; ++column) {
            Cell& cell = row[column];
            if (cell.continuation || (column + 1u < beyond && row[column + 1].continuation)) {
                split_wide_at(static_cast<std::uint16_t>(target.left() + column), y);
            }
            cell.symbol = symbol;
            cell.apply(style);
        }
    }
}

void Buffer::resize(Rect area) {
    area_ = capped(area);
    cells_.assign(area.area(), Cell{});
}

void Buffer::reset() {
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
