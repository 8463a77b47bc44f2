#pragma once

// Helpers that turn a buffer into strings, so a test shows the expected
// picture: the symbols of each row, and a colour map with one character per
// cell (the palette index as a hex digit, "." for the default colour).

#include <string>
#include <vector>

#include "tui/buffer.h"

namespace varnel::tui::testing {

using Lines = std::vector<std::string>;

template <typename Widget>
Buffer render(const Widget& widget, std::uint16_t width, std::uint16_t height) {
    Buffer buffer(Rect{0, 0, width, height});
    widget.render(buffer.area(), buffer);
    return buffer;
}

inline char colour_digit(Color colour) {
    return colour == Color::Default ? '.' : "0123456789abcdef"[static_cast<int>(colour)];
}

inline std::string fg_row(const Buffer& buffer, std::uint16_t y) {
    std::string row;
    for (std::uint16_t x = buffer.area().left(); x < buffer.area().right(); ++x) {
        row += colour_digit(buffer.cell(x, y).fg);
    }
    return row;
}

inline std::string bg_row(const Buffer& buffer, std::uint16_t y) {
    std::string row;
    for (std::uint16_t x = buffer.area().left(); x < buffer.area().right(); ++x) {
        row += colour_digit(buffer.cell(x, y).bg);
    }
    return row;
}

// "b" bold, "d" dim, "r" reversed, "-" none; one character per cell (the
// strongest of bold, dim, reversed in that order).
inline std::string modifier_row(const Buffer& buffer, std::uint16_t y) {
    std::string row;
    for (std::uint16_t x = buffer.area().left(); x < buffer.area().right(); ++x) {
        const auto m = buffer.cell(x, y).modifiers;
        row += (m & Bold) ? 'b' : (m & Dim) ? 'd' : (m & Reversed) ? 'r' : '-';
    }
    return row;
}

} // namespace varnel::tui::testing
