#pragma once

#include <cstdint>
#include <string_view>

namespace varnel::tui {

// Display width of one grapheme cluster in terminal columns (0, 1 or 2);
// control characters have width 0.
std::uint16_t cluster_width(std::string_view cluster);

// Display width of a text: the sum of its clusters' widths.
std::size_t text_width(std::string_view text);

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
