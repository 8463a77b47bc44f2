#pragma once

// Display widths and grapheme clusters, with utf8proc: how many columns a
// text takes, and how it splits into the clusters a cell holds. read_glyphs
// is the one reader the widgets use; it reads a text only within a budget of
// bytes per cell the widget could still fill (BYTES_PER_CELL), passing runs
// of control characters over cheaply, so no text from outside costs a frame
// more than a screenful.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"

namespace varnel::tui {

// Drawn in place of bytes that are not valid UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// An ASCII byte before another ASCII byte (or before nothing) is a grapheme
// cluster of its own, but for CR before LF: the common case, which needs
// neither the grapheme rules nor the width table. `text` is not empty.
inline bool is_ascii_cluster(std::string_view text) {
    return is_ascii(text[0]) &&
           (text.size() == 1 || (is_ascii(text[1]) && !(text[0] == '\r' && text[1] == '\n')));
}

class Glyph;
struct GlyphStep;
Glyph to_glyph(std::string_view cluster) noexcept;
inline GlyphStep glyph_step(std::string_view text);
GlyphStep other_glyph_step(std::string_view text);

// What one grapheme cluster is drawn as: the cluster itself, U+FFFD when it
// is not valid UTF-8, or nothing (width 0) when it is a control character or
// takes no column. A cluster is as wide as its first scalar value, so "⚠️"
// (U+26A0 U+FE0F) takes one column and "🤖" two. Only the functions below
// make glyphs, so a glyph is always one cluster and never holds anything
// that steers the terminal: a buffer written with glyphs can be sent as it is.
class Glyph {
public:
    Glyph() = default; // nothing to draw
    [[nodiscard]] std::string_view symbol() const { return symbol_; }
    [[nodiscard]] std::uint16_t width() const { return width_; }

private:
    friend Glyph to_glyph(std::string_view cluster) noexcept;
    friend GlyphStep glyph_step(std::string_view text);
    friend GlyphStep other_glyph_step(std::string_view text);
    template <typename Draw>
    friend std::size_t read_glyphs(std::string_view text, std::size_t budget, Draw&& draw);
    constexpr Glyph(std::string_view symbol, std::uint16_t width) : symbol_(symbol), width_(width) {}

    std::string_view symbol_;
    std::uint16_t width_ = 0;
};

// What `cluster`, one whole cluster, is drawn as; U+FFFD for a text that is
// more than one cluster.
Glyph to_glyph(std::string_view cluster) noexcept;

// Display width of one grapheme cluster in terminal columns (0, 1 or 2).
inline std::uint16_t cluster_width(std::string_view cluster) { return to_glyph(cluster).width(); }

// Display width of a text: the sum of its clusters' widths.
std::size_t text_width(std::string_view text);

// One step through a text: the cluster at its start and what it is drawn as.
struct GlyphStep {
    std::size_t bytes = 0; // how far the step went; 0 only at the end of the text
    Glyph glyph;
};
inline GlyphStep glyph_step(std::string_view text) {
    if (text.empty()) return {};
    if (!is_ascii_cluster(text)) return other_glyph_step(text);
    if (is_control(static_cast<unsigned char>(text[0]))) return {1, {}};
    return {1, Glyph(text.substr(0, 1), 1)};
}

// How much of a text a widget reads: BYTES_PER_CELL bytes for each cell it
// could fill. Letters take 1 to 4 bytes a cell and emoji sequences up to
// about 20, so only text made mostly of bytes that are never drawn reaches
// it. Runs of C0 control characters (line feeds, mostly), which are never
// drawn, are passed over a word at a time and cost one byte of the budget
// per CONTROLS_PER_BYTE of them.
inline constexpr std::size_t BYTES_PER_CELL = 64;
inline constexpr std::size_t CONTROLS_PER_BYTE = 4;

// The length of the run of C0 control characters at the start of `text`,
// at most `most` bytes of it.
std::size_t control_run(std::string_view text, std::size_t most);

// Reads `text` one glyph step at a time within `budget` (see BYTES_PER_CELL),
// handing each cluster that takes columns to `draw(glyph)` until it returns
// false. Returns the budget left: 0 once it is spent, however much text is
// left.
template <typename Draw>
std::size_t read_glyphs(std::string_view text, std::size_t budget, Draw&& draw) {
    while (!text.empty() && budget > 0) {
        if (is_c0(static_cast<unsigned char>(text[0]))) {
            const std::size_t run = control_run(text, budget * CONTROLS_PER_BYTE);
            text.remove_prefix(run);
            budget -= (run + CONTROLS_PER_BYTE - 1) / CONTROLS_PER_BYTE;
            continue;
        }
        // Printable ASCII, the common case, is read as a run of one-byte
        // clusters: a quarter fewer instructions per character than a glyph
        // step each (callgrind, bench_tui_draw).
        std::size_t k = 0;
        for (const std::size_t most = std::min(text.size(), budget);
             k < most && is_printable_ascii(text[k]) && is_ascii_cluster(text.substr(k)); ++k) {
            if (!draw(Glyph(text.substr(k, 1), 1))) return budget - k;
        }
        if (k > 0) {
            text.remove_prefix(k);
            budget -= k;
            continue;
        }
        // Never a cluster that reaches past the budget, nor half a UTF-8 sequence.
        const GlyphStep step = glyph_step(utf8_prefix(text, budget));
        if (step.bytes == 0) return 0;
        text.remove_prefix(step.bytes);
        budget -= step.bytes;
        if (step.glyph.width() > 0 && !draw(step.glyph)) break;
    }
    return budget;
}

// True for a cluster of white space at which a line may be wrapped (not the
// no-break spaces).
bool is_breaking_space(std::string_view cluster);

// Iterates over the grapheme clusters of UTF-8 text; invalid bytes come out
// as clusters of their own (and are drawn as U+FFFD).
class Graphemes {
public:
    explicit Graphemes(std::string_view text) : rest_(text) {}
    // The next cluster, or an empty view at the end.
    std::string_view next();

private:
    std::string_view rest_;
};

} // namespace varnel::tui
