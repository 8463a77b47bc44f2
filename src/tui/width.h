#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"

namespace varnel::tui {

// Drawn in place of bytes that are not valid UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Display width of one grapheme cluster in terminal columns (0, 1 or 2);
// control characters have width 0.
std::uint16_t cluster_width(std::string_view cluster);

// Display width of a text: the sum of its clusters' widths.
std::size_t text_width(std::string_view text);

// What one grapheme cluster is drawn as: the cluster itself, U+FFFD when it
// is not valid UTF-8, or nothing (width 0) when it holds a control character
// or takes no column. A cluster is as wide as its first scalar value, so
// "⚠️" (U+26A0 U+FE0F) takes one column and "🤖" two.
struct Glyph {
    std::string_view symbol;
    std::uint16_t width = 0;
};
Glyph to_glyph(std::string_view cluster);

// One step through a text: the cluster at its start and what it is drawn as.
// A printable ASCII byte before another ASCII byte (or before nothing) is a
// cluster of its own, one column wide, and so is an ASCII control character
// there, no column wide: the common cases, which need neither the grapheme
// rules nor the width table.
struct GlyphStep {
    std::size_t bytes = 0; // how far the step went; 0 only at the end of the text
    Glyph glyph;
};
GlyphStep other_glyph_step(std::string_view text);
inline GlyphStep glyph_step(std::string_view text) {
    if (text.empty()) return {};
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80 && (text.size() == 1 || static_cast<unsigned char>(text[1]) < 0x80) && c != '\r') {
        if (c >= 0x20 && c < 0x7F) return {1, {text.substr(0, 1), 1}};
        return {1, {}};
    }
    return other_glyph_step(text);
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
        const auto c = static_cast<unsigned char>(text[0]);
        if (c < 0x20) {
            const std::size_t run = control_run(text, budget * CONTROLS_PER_BYTE);
            text.remove_prefix(run);
            budget -= (run + CONTROLS_PER_BYTE - 1) / CONTROLS_PER_BYTE;
            continue;
        }
        if (c < 0x7F) {
            // Printable ASCII, each byte a cluster of its own but the last
            // when more than ASCII follows it: read as a run.
            const std::size_t most = std::min(text.size(), budget);
            std::size_t k = 0;
            while (k < most && static_cast<unsigned char>(text[k]) - 0x20u < 0x5Fu &&
                   (k + 1 == text.size() || static_cast<unsigned char>(text[k + 1]) < 0x80)) {
                if (!draw(Glyph{text.substr(k, 1), 1})) return budget - k;
                ++k;
            }
            if (k > 0) {
                text.remove_prefix(k);
                budget -= k;
                continue;
            }
        }
        // Never a cluster that reaches past the budget, nor half a UTF-8 sequence.
        const GlyphStep step = glyph_step(utf8_prefix(text, budget));
        if (step.bytes == 0) return 0;
        text.remove_prefix(step.bytes);
        budget -= step.bytes;
        if (step.glyph.width > 0 && !draw(step.glyph)) break;
    }
    return budget;
}

// True for a cluster of white space at which a line may be wrapped (not the
// no-break spaces).
bool is_breaking_space(std::string_view cluster);

// Iterates over the grapheme clusters of UTF-8 text; invalid bytes come out
// as clusters of their own (and are drawn as U+FFFD by the buffer).
class Graphemes {
public:
    explicit Graphemes(std::string_view text) : rest_(text) {}
    // The next cluster, or an empty view at the end.
    std::string_view next();

private:
    std::string_view rest_;
};

} // namespace varnel::tui
