#pragma once

// Helpers for the screen tests: draw an App into an in-memory buffer and
// compare whole rows and the look of cell regions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/buffer.h"
#include "tui/width.h"
#include "ui/screens.h"

// The test tables build Apps with designated initialisers that name only the
// fields a case is about; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace varnel::ui_test {

inline tui::Buffer draw(const App& app, std::uint16_t width, std::uint16_t height) {
    tui::Buffer buffer(tui::Rect{0, 0, width, height});
    tui::Frame frame(buffer);
    draw_ui(frame, app);
    return buffer;
}

inline void expect_rows(const tui::Buffer& buffer, const std::vector<std::string>& expected) {
    const std::vector<std::string> actual = buffer.lines();
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t row = 0; row < actual.size(); ++row) EXPECT_EQ(actual[row], expected[row]) << "row " << row;
}

// `text` followed by spaces up to `width` columns.
inline std::string pad(std::string text, std::size_t width) {
    text.append(width - std::min(width, tui::text_width(text)), ' ');
    return text;
}

// The colours and modifiers of a cell; a colour left out is the terminal's
// own.
struct Look {
    std::optional<tui::Color> fg;
    std::optional<tui::Color> bg;
    std::uint8_t modifiers = tui::NoModifier;
    friend bool operator==(const Look&, const Look&) = default;
};

inline std::string describe(const std::optional<tui::Color>& color) {
    return color ? std::to_string(static_cast<int>(*color)) : std::string("default");
}

inline std::string describe(const Look& look) {
    return "fg " + describe(look.fg) + ", bg " + describe(look.bg) + ", modifiers " +
           std::to_string(look.modifiers);
}

inline std::optional<tui::Color> set_colour(tui::Color colour) {
    return colour == tui::Color::Default ? std::nullopt : std::optional(colour);
}

inline Look look_of(const tui::Cell& cell) { return {set_colour(cell.fg), set_colour(cell.bg), cell.modifiers}; }

// Every cell of `region` has `look`; reports the first one that does not.
inline void expect_look(const tui::Buffer& buffer, tui::Rect region, const Look& look, std::string_view what) {
    for (std::uint16_t y = region.top(); y < region.bottom(); ++y) {
        for (std::uint16_t x = region.left(); x < region.right(); ++x) {
            const Look actual = look_of(buffer.cell(x, y));
            if (actual != look) {
                ADD_FAILURE() << what << ": cell (" << x << ", " << y << ") \"" << buffer.cell(x, y).symbol
                              << "\" has " << describe(actual) << ", expected " << describe(look);
                return;
            }
        }
    }
}

// The one-cell-wide edges of `box`.
inline std::vector<tui::Rect> edges(tui::Rect box) {
    const auto last_row = static_cast<std::uint16_t>(box.y + box.height - 1);
    const auto last_column = static_cast<std::uint16_t>(box.x + box.width - 1);
    return {{box.x, box.y, box.width, 1},
            {box.x, last_row, box.width, 1},
            {box.x, box.y, 1, box.height},
            {last_column, box.y, 1, box.height}};
}

} // namespace varnel::ui_test
