/*
 * Draws a progress bar. It draws the block frame, tints the inner area in the bar colour and fills
 * full blocks from the left for the share done. It then centres a percentage label, restyling the
 * cells that lie over the filled part so they stay readable.
 */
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
    // The label is centred, or starts at the left edge when it is wider than the row.
    const auto x = static_cast<std::uint16_t>(inner.x + (inner.width - std::min(label_width, inner.width)) / 2);
    const auto y = static_cast<std::uint16_t>(inner.y + inner.height / 2);
    const std::uint16_t end = buffer.set_string(x, y, label, inner.width, {});
    // Over the bar the label is cut out of it: bar colour behind, the
    // terminal's own colour in front.
    const auto bar_end = static_cast<std::uint16_t>(inner.left() + filled);
    if (x < bar_end) {
        const Rect over_bar{x, y, static_cast<std::uint16_t>(std::min(end, bar_end) - x), 1};
        buffer.set_style(over_bar, fg(Color::Default).with_bg(bar_color));
    }
}

} // namespace varnel::tui
