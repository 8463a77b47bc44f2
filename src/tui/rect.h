#pragma once

#include <algorithm>
#include <cstdint>

namespace varnel::tui {

// A rectangle of terminal cells; (0, 0) is the top-left cell. All arithmetic
// saturates at zero instead of wrapping.
struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    [[nodiscard]] constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
    [[nodiscard]] constexpr bool empty() const { return width == 0 || height == 0; }
    [[nodiscard]] constexpr std::uint16_t left() const { return x; }
    [[nodiscard]] constexpr std::uint16_t top() const { return y; }
    // One past the last column / row, clamped to the coordinate range.
    [[nodiscard]] constexpr std::uint16_t right() const {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{x} + width, UINT16_MAX));
    }
    [[nodiscard]] constexpr std::uint16_t bottom() const {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{y} + height, UINT16_MAX));
    }
    [[nodiscard]] constexpr bool contains(std::uint16_t cx, std::uint16_t cy) const {
        return cx >= x && cx < right() && cy >= y && cy < bottom();
    }

    // The part that lies inside the coordinate range, so that x + width and
    // y + height never exceed 65535.
    [[nodiscard]] constexpr Rect clipped() const {
        return {x, y, static_cast<std::uint16_t>(right() - x), static_cast<std::uint16_t>(bottom() - y)};
    }

    // Shrunk by `horizontal` cells on the left and right and `vertical` cells
    // at the top and bottom; never negative.
    [[nodiscard]] constexpr Rect shrink(std::uint16_t horizontal, std::uint16_t vertical) const {
        const auto dx = static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * horizontal, width));
        const auto dy = static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * vertical, height));
        return {saturated(std::uint32_t{x} + std::min<std::uint16_t>(horizontal, width / 2)),
                saturated(std::uint32_t{y} + std::min<std::uint16_t>(vertical, height / 2)),
                static_cast<std::uint16_t>(width - dx), static_cast<std::uint16_t>(height - dy)};
    }

    [[nodiscard]] constexpr Rect intersection(const Rect& other) const {
        const auto x1 = std::max(x, other.x);
        const auto y1 = std::max(y, other.y);
        const auto x2 = std::min(right(), other.right());
        const auto y2 = std::min(bottom(), other.bottom());
        if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
        return {x1, y1, static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
    }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;

private:
    static constexpr std::uint16_t saturated(std::uint32_t value) {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, UINT16_MAX));
    }
};

} // namespace varnel::tui
