#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The most bytes a widget reads for each cell it could fill. Letters take 1
// to 4 bytes a cell and emoji sequences up to about 20, so only text made
// mostly of bytes that are never drawn (megabytes of line feeds or blanks)
// reaches it; however long a text, a frame reads only this much of it.
inline constexpr std::size_t BYTES_PER_CELL = 64;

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
