#pragma once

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
