#pragma once

// Sharing a rectangle's rows among slots. split_vertical is a pure function
// from an area, a margin and one Constraint per slot (exactly n rows, or at
// least n) to the slots' rectangles, top to bottom; the screens call it
// every frame, so nothing of a layout is kept.

#include <cstdint>
#include <span>
#include <vector>

#include "tui/rect.h"

namespace varnel::tui {

struct Constraint {
    enum class Kind : std::uint8_t { Length, Min };
    Kind kind = Kind::Length;
    std::uint16_t value = 0;

    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; } // exactly n rows
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }       // at least n rows
};

// Cuts `area`, less `margin` cells on every side, into full-width rectangles
// stacked top to bottom, one per constraint. When the area is smaller than
// the fixed rows, slots shrink so that every one stays inside the area.
std::vector<Rect> split_vertical(Rect area, std::uint16_t margin, std::span<const Constraint> constraints);

// The space-sharing arithmetic of split_vertical: the height of each slot out
// of `rows`. Every slot gets its N rows and the at-least slots share what is
// left over (the earlier ones take the odd rows). When `rows` falls short,
// slots are filled top to bottom, each taking what is left.
std::vector<std::uint16_t> distribute_rows(std::uint16_t rows, std::span<const Constraint> constraints);

} // namespace varnel::tui
