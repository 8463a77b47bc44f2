#pragma once

// How a cell looks: a foreground and a background colour from the
// terminal's 16-colour palette (or its own colours) and the bold, dim and
// reversed modifiers. A Style changes only what it sets, so a widget's style
// can be laid over the one beneath it; the diff turns the looks into SGR
// sequences (tui/terminal.h).

#include <cstdint>
#include <optional>

namespace varnel::tui {

// An entry of the terminal's 16-colour palette, the value being the index,
// or the terminal's own colour.
enum class Color : std::uint8_t {
    Black = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    Gray = 7,
    DarkGray = 8,
    LightRed = 9,
    LightGreen = 10,
    LightYellow = 11,
    LightBlue = 12,
    LightMagenta = 13,
    LightCyan = 14,
    White = 15,
    Default = 16, // the terminal's own foreground or background
};

// Bit flags of the text attributes a cell can carry.
enum Modifier : std::uint8_t {
    NoModifier = 0,
    Bold = 1 << 0,
    Dim = 1 << 1,
    Reversed = 1 << 2,
};

// Colours a style leaves unset keep whatever the cell already has (a style
// sets the terminal's own colour with Color::Default); modifiers are only
// ever added. apply_style lays a style over cells.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::uint8_t add_modifiers = NoModifier;

    [[nodiscard]] constexpr Style with_fg(Color c) const { Style s = *this; s.fg = c; return s; }
    [[nodiscard]] constexpr Style with_bg(Color c) const { Style s = *this; s.bg = c; return s; }
    [[nodiscard]] constexpr Style with(Modifier m) const {
        Style s = *this;
        s.add_modifiers = static_cast<std::uint8_t>(s.add_modifiers | m);
        return s;
    }

    friend constexpr bool operator==(const Style&, const Style&) = default;
};

constexpr Style fg(Color c) { return Style{}.with_fg(c); }

} // namespace varnel::tui
