/*
 * Draws one row per item from the top of the inner area, with the item's style over the whole row.
 * Items below the area are dropped, and text is cut at its width.
 */
#include "tui/widgets.h"

namespace varnel::tui {

void List::render(Rect area, Buffer& buffer) const {
    area = area.clipped();
    const Rect inner = render_block(block, area, buffer);
    std::uint16_t y = inner.top();
    for (const ListItem& item : items) {
        if (y >= inner.bottom()) break;
        buffer.set_style(Rect{inner.x, y, inner.width, 1}, item.style);
        buffer.set_string(inner.x, y, item.text, inner.width, {});
        ++y;
    }
}

} // namespace varnel::tui
