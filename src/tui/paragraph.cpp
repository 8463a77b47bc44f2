#include "tui/widgets.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tui/width.h"

namespace varnel::tui {
namespace {

// One drawable cluster of a line, with the style of its span.
struct Piece {
    Glyph glyph;
    bool space;
    const Style* style;
};

// A row is a run of consecutive pieces of one line.
struct Row {
    std::size_t begin;
    std::size_t end;
    std::uint32_t width;
};

// The line's clusters that take columns: control characters (line feeds
// included) and zero-width clusters are left out. Collecting stops after
// `limit` clusters (white space counted only when `count_spaces`) or when
// `budget` is spent (see BYTES_PER_CELL), however long the line: no more
// could be shown.
void collect_pieces(const Line& line, std::size_t limit, bool count_spaces, std::size_t budget,
                    std::vector<Piece>& pieces) {
    pieces.clear();
    std::size_t counted = 0;
    for (const Span& span : line.spans) {
        bool full = false;
        budget = read_glyphs(span.content, budget, [&](const Glyph& glyph) {
            const std::string_view symbol = glyph.symbol();
            const bool space = symbol.size() == 1 ? symbol[0] == ' ' : is_breaking_space(symbol);
            pieces.push_back({glyph, space, &span.style});
            full = (count_spaces || !space) && ++counted >= limit;
            return !full;
        });
        if (full || budget == 0) return;
    }
}

std::uint32_t width_of(const std::vector<Piece>& pieces, std::size_t begin, std::size_t end) {
    std::uint32_t width = 0;
    for (std::size_t i = begin; i < end; ++i) width += pieces[i].glyph.width();
    return width;
}

// Greedy word wrap: rows break between words; a word wider than the row is
// broken inside; white space at the start of a row is dropped, and so is the
// white space at which a row was broken. At most `max_rows` rows.
void wrap_words(const std::vector<Piece>& pieces, std::uint32_t width, std::size_t max_rows, std::vector<Row>& rows) {
    const std::size_t n = pieces.size();
    const auto run_end = [&](std::size_t i) {
        const bool space = pieces[i].space;
        while (i < n && pieces[i].space == space) ++i;
        return i;
    };
    std::optional<Row> row; // the row being filled, once it holds a word
    std::size_t i = 0;
    while (i < n && rows.size() < max_rows) {
        const std::size_t end = run_end(i);
        if (pieces[i].space) {
            if (row && end < n) {
                const std::size_t word_end = run_end(end);
                const std::uint32_t needed = width_of(pieces, i, word_end);
                if (row->width + needed <= width) {
                    *row = {row->begin, word_end, row->width + needed};
                    i = word_end;
                    continue;
                }
                rows.push_back(*row);
                row.reset();
            } else if (row) {
                // White space at the end of the line stays where it fits.
                for (; i < n && row->width + pieces[i].glyph.width() <= width; ++i) row->width += pieces[i].glyph.width();
                row->end = i;
            }
            i = end;
            continue;
        }
        const std::uint32_t word = width_of(pieces, i, end);
        if (word <= width) {
            row = Row{i, end, word};
            i = end;
            continue;
        }
        // Wider than a row: as much of the word as fits, the rest on the next rows.
        std::size_t cut = i;
        std::uint32_t used = 0;
        for (; cut < end && used + pieces[cut].glyph.width() <= width; ++cut) used += pieces[cut].glyph.width();
        if (cut == i) {
            ++i; // a wide cluster can never be drawn in a one-column row
            continue;
        }
        rows.push_back({i, cut, used});
        i = cut;
    }
    if (row && rows.size() < max_rows) rows.push_back(*row);
}

} // namespace

void Paragraph::render(Rect area, Buffer& buffer) const {
    area = area.clipped();
    buffer.set_style(area, style);
    const Rect inner = render_block(block, area, buffer);
    if (inner.empty()) return;

    // One allocation each, however long the lines: at most one piece per byte
    // of the longest line, and never more than the area could show.
    std::size_t longest = 0;
    for (const Line& line : std::span(lines).first(std::min<std::size_t>(lines.size(), inner.height))) {
        std::size_t bytes = 0;
        for (const Span& span : line.spans) bytes += span.content.size();
        longest = std::max(longest, bytes);
    }
    std::vector<Piece> pieces;
    pieces.reserve(std::min(longest, std::size_t{inner.width} * inner.height + 1));
    std::vector<Row> rows;
    rows.reserve(inner.height);
    const std::uint32_t right = inner.right();
    std::uint16_t y = inner.top();
    for (const Line& line : lines) {
        if (y >= inner.bottom()) break;
        const std::size_t max_rows = inner.bottom() - y;
        // Every row holds at most `inner.width` clusters, and one more tells
        // an unwrapped line that it is wider than the area.
        const std::size_t limit = (wrap ? max_rows : 1) * std::size_t{inner.width} + 1;
        collect_pieces(line, limit, !wrap, limit * BYTES_PER_CELL, pieces);
        rows.clear();
        if (wrap) {
            wrap_words(pieces, inner.width, max_rows, rows);
        }
        if (rows.empty()) {
            // Unwrapped: one row, cut at the edge. Wrapped without a word: an empty row.
            rows.push_back(wrap ? Row{0, 0, 0} : Row{0, pieces.size(), width_of(pieces, 0, pieces.size())});
        }
        for (const Row& row : rows) {
            std::uint16_t x = inner.left();
            if (alignment == Alignment::Center && row.width < inner.width) {
                x = static_cast<std::uint16_t>(x + (inner.width - row.width) / 2);
            }
            for (std::size_t i = row.begin; i < row.end; ++i) {
                const Piece& piece = pieces[i];
                if (x + piece.glyph.width() > right) break;
                x = buffer.set_glyph(x, y, piece.glyph, *piece.style);
            }
            ++y;
        }
    }
}

} // namespace varnel::tui
