#include "tui/widgets.h"

#include <algorithm>
#include <cstddef>
#include <functional>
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

// A run of pieces that are all white space or all not: a word, or the
// white space between two.
struct Run {
    std::size_t begin;
    std::size_t end;
    std::uint32_t width;
    bool space;
};

// A row is a run of consecutive pieces of one line.
struct Row {
    std::size_t begin;
    std::size_t end;
    std::uint32_t width;
};

// The line's clusters that take columns, and their runs: control characters
// (line feeds included) and zero-width clusters are left out. Collecting
// stops after `limit` clusters (white space counted only when
// `count_spaces`) or when `budget` is spent (see BYTES_PER_CELL), however
// long the line: no more could be shown. True when every piece points into
// its span's text, which ascii_run relies on.
bool collect_pieces(const Line& line, std::size_t limit, bool count_spaces, std::size_t budget,
                    std::vector<Piece>& pieces, std::vector<Run>& runs) {
    const auto in_text = [](std::string_view symbol, std::string_view text) {
        return std::less_equal<>{}(text.data(), symbol.data()) && std::less<>{}(symbol.data(), text.data() + text.size());
    };
    bool all_in_text = true;
    pieces.clear();
    std::size_t counted = 0;
    for (const Span& span : line.spans) {
        bool full = false;
        budget = read_glyphs(span.content, budget, [&](const Glyph& glyph) {
            const std::string_view symbol = glyph.symbol();
            const bool space = symbol.size() == 1 ? symbol[0] == ' ' : is_breaking_space(symbol);
            // U+FFFD, drawn for bytes that are not UTF-8, is the only glyph
            // that does not point into the text.
            if (symbol.size() > 1 && !in_text(symbol, span.content)) all_in_text = false;
            pieces.push_back({glyph, space, &span.style});
            full = (count_spaces || !space) && ++counted >= limit;
            return !full;
        });
        if (full || budget == 0) break;
    }
    runs.clear();
    for (std::size_t begin = 0; begin < pieces.size();) {
        // Kept in registers, not in a Run copied at the end: that copy, read
        // back wider than it was written, made a chat frame at 80x24 take
        // 11.4 us instead of 9.3 (bench_frame).
        const bool space = pieces[begin].space;
        std::size_t end = begin;
        std::uint32_t width = 0;
        for (; end < pieces.size() && pieces[end].space == space; ++end) width += pieces[end].glyph.width();
        runs.push_back({begin, end, width, space});
        begin = end;
    }
    return all_in_text;
}

std::uint32_t width_of(const std::vector<Piece>& pieces, std::size_t begin, std::size_t end) {
    std::uint32_t width = 0;
    for (std::size_t i = begin; i < end; ++i) width += pieces[i].glyph.width();
    return width;
}

// The white space a line starts with, joined to the word after it so that
// wrapping keeps it; a line of white space alone stays an empty row.
void join_indent(std::vector<Run>& runs) {
    if (runs.size() < 2 || !runs[0].space) return;
    runs[1] = {runs[0].begin, runs[1].end, runs[0].width + runs[1].width, false};
    runs.erase(runs.begin());
}

// Greedy word wrap: rows break between words; a word wider than the row is
// broken inside; white space at the start of a row is dropped, and so is the
// white space at which a row was broken. At most `max_rows` rows.
void wrap_words(const std::vector<Piece>& pieces, const std::vector<Run>& runs, std::uint32_t width,
                std::size_t max_rows, std::vector<Row>& rows) {
    std::optional<Row> row; // the row being filled, once it holds a word
    std::size_t r = 0;      // the run at hand
    std::size_t i = 0;      // its first piece not yet placed
    std::uint32_t left = 0; // the width of its pieces from `i` on
    const auto start_run = [&](std::size_t next) {
        r = next;
        if (r < runs.size()) {
            i = runs[r].begin;
            left = runs[r].width;
        }
    };
    start_run(0);
    while (r < runs.size() && rows.size() < max_rows) {
        const Run& run = runs[r];
        if (run.space) {
            if (row && r + 1 < runs.size()) {
                const Run& word = runs[r + 1];
                if (row->width + run.width + word.width <= width) {
                    *row = {row->begin, word.end, row->width + run.width + word.width};
                    start_run(r + 2);
                    continue;
                }
                rows.push_back(*row);
                row.reset();
            } else if (row) {
                // White space at the end of the line stays where it fits.
                for (; i < run.end && row->width + pieces[i].glyph.width() <= width; ++i) row->width += pieces[i].glyph.width();
                row->end = i;
            }
            start_run(r + 1);
            continue;
        }
        if (left <= width) {
            row = Row{i, run.end, left};
            start_run(r + 1);
            continue;
        }
        // Wider than a row: as much of the word as fits, the rest on the next rows.
        std::size_t cut = i;
        std::uint32_t used = 0;
        for (; cut < run.end && used + pieces[cut].glyph.width() <= width; ++cut) used += pieces[cut].glyph.width();
        if (cut == i) {
            // A wide cluster can never be drawn in a one-column row.
            left -= pieces[i].glyph.width();
            if (++i == run.end) start_run(r + 1);
            continue;
        }
        rows.push_back({i, cut, used});
        left -= used;
        i = cut;
    }
    if (row && rows.size() < max_rows) rows.push_back(*row);
}

// Whether the pieces from `begin` to `end` (not empty), each pointing into
// its span's text, are one byte each and lie side by side in one span:
// printable ASCII that Buffer::set_ascii writes in one go. The pieces of a
// span follow its text, each at least a byte long, so the two ends tell.
bool one_ascii_run(const std::vector<Piece>& pieces, std::size_t begin, std::size_t end) {
    const std::string_view first = pieces[begin].glyph.symbol();
    const std::string_view last = pieces[end - 1].glyph.symbol();
    return pieces[begin].style == pieces[end - 1].style && first.size() == 1 && last.size() == 1 &&
           static_cast<std::size_t>(last.data() - first.data()) == end - 1 - begin;
}

// How many pieces from `begin` on, up to `end`, make one such run: mostly
// the whole row, else found by halving. Marking each piece as it is
// collected instead cost a chat frame at 80x24 12 % more instructions
// (callgrind, bench_frame).
std::size_t ascii_run(const std::vector<Piece>& pieces, std::size_t begin, std::size_t end) {
    if (one_ascii_run(pieces, begin, end)) return end - begin;
    std::size_t fits = 0;               // a run this long starts at `begin`
    std::size_t too_long = end - begin; // and none this long
    while (too_long - fits > 1) {
        const std::size_t middle = fits + (too_long - fits) / 2;
        (one_ascii_run(pieces, begin, begin + middle) ? fits : too_long) = middle;
    }
    return fits;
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
    std::vector<Run> runs;
    runs.reserve(pieces.capacity());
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
        const bool all_in_text = collect_pieces(line, limit, !wrap, limit * BYTES_PER_CELL, pieces, runs);
        rows.clear();
        if (wrap) {
            if (keep_indent) join_indent(runs);
            wrap_words(pieces, runs, inner.width, max_rows, rows);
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
            for (std::size_t i = row.begin; i < row.end && x < right;) {
                const Piece& piece = pieces[i];
                if (const std::size_t n = all_in_text ? ascii_run(pieces, i, row.end) : 0; n > 0) {
                    x = buffer.set_ascii(x, y, std::string_view(piece.glyph.symbol().data(), n),
                                         static_cast<std::uint16_t>(right - x), *piece.style);
                    i += n;
                    continue;
                }
                if (x + piece.glyph.width() > right) break;
                x = buffer.set_glyph(x, y, piece.glyph, *piece.style);
                ++i;
            }
            ++y;
        }
    }
}

} // namespace varnel::tui
