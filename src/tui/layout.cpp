/*
 * Turns per-slot row constraints into heights, then stacks full-width rectangles inside the
 * margin-shrunk area, each starting where the previous one ended.
 */
#include "tui/layout.h"

#include <algorithm>

namespace varnel::tui {

std::vector<std::uint16_t> distribute_rows(std::uint16_t rows, std::span<const Constraint> constraints) {
    std::vector<std::uint16_t> heights;
    heights.reserve(constraints.size());
    // Summed in 32 bits so that many 16-bit values cannot wrap.
    std::uint32_t wanted = 0;
    std::uint32_t flexible = 0;
    for (const Constraint& c : constraints) {
        wanted += c.value;
        if (c.kind == Constraint::Kind::Min) ++flexible;
    }

    // Short of rows: later slots get what earlier ones left, possibly zero.
    if (wanted > rows) {
        std::uint16_t left = rows;
        for (const Constraint& c : constraints) {
            const std::uint16_t take = std::min(c.value, left);
            heights.push_back(take);
            left = static_cast<std::uint16_t>(left - take);
        }
        return heights;
    }

    const std::uint32_t spare = rows - wanted;
    // For example, 5 spare rows over 2 at-least slots give each 2 and the first one more. With no
    // at-least slot, the spare rows stay unused below the last slot.
    std::uint32_t odd = flexible == 0 ? 0 : spare % flexible;
    for (const Constraint& c : constraints) {
        std::uint32_t height = c.value;
        if (c.kind == Constraint::Kind::Min) {
            height += spare / flexible;
            if (odd > 0) ++height, --odd;
        }
        heights.push_back(static_cast<std::uint16_t>(height));
    }
    return heights;
}

std::vector<Rect> split_vertical(Rect area, std::uint16_t margin, std::span<const Constraint> constraints) {
    const Rect inner = area.shrink(margin, margin);
    std::vector<Rect> slots;
    slots.reserve(constraints.size());
    std::uint16_t y = inner.y;
    for (const std::uint16_t height : distribute_rows(inner.height, constraints)) {
        slots.push_back(Rect{inner.x, y, inner.width, height});
        y = static_cast<std::uint16_t>(y + height);
    }
    return slots;
}

} // namespace varnel::tui
