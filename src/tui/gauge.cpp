#include "tui/widgets.h"

#include <algorithm>
#include <string>

#include "tui/width.h"

namespace varnel::tui {

void Gauge::render(Rect area, Buffer& buffer) const {
    area = area.clipped();
    const Rect inner = render_block(block, area, buffer);
    if (inner.empty()) return;

    const std::uint32_t shown = std::min<std::uint16_t>(percent, 100);
    const Style bar = fg(bar_color);
    buffer.set_style(inner, bar);
    // round(width * percent / 100), halves up
    const auto filled = static_cast<std::uint16_t>((inner.width * shown + 50) / 100);
    buffer.fill(Rect{inner.x, inner.y, filled, inner.height}, to_glyph("█"), bar);

    const std::string label = std::to_string(shown) + "%";
    const auto label_width = static_cast<std::uint16_t>(label.size());
    const auto x = static_cast<std::uint16_t>(inner.x + (inner.width - std::min(label_width, inner.width)) / 2);
    const auto y = static_cast<std::uint16_t>(inner.y + inner.height / 2);
    const std::uint16_t end = buffer.set_string(x, y, label, inner.width, {});
    // Over the bar the label is cut out of it: bar colour behind, default colour in front.
    for (std::uint16_t column = x; column < end && column < inner.left() + filled; ++column) {
        Cell& cell = buffer.cell(column, y);
        cell.fg.reset();
        cell.bg = bar_color;
    }
}

} // namespace varnel::tui
