#include "tui/terminal.h"

#include <algorithm>
#include <span>
#include <utility>

#include "term/sequences.h"
#include "tui/width.h"

namespace varnel::tui {
namespace {

using term::BEGIN_UPDATE;
using term::CLEAR_SCREEN;
using term::END_UPDATE;
using term::HIDE_CURSOR;
using term::RESET_LOOK;

// What the terminal currently draws new characters with.
struct Look {
    Color fg = Color::Default;
    Color bg = Color::Default;
    std::uint8_t modifiers = NoModifier;
    friend bool operator==(const Look&, const Look&) = default;
};

// Sends only the SGR parameters that turn `current` into `wanted`.
void change_look(std::string& out, Look& current, const Look& wanted) {
    if (current == wanted) return;
    term::Csi sgr(out);
    if (wanted == Look{}) {
        sgr.number(0).end('m');
        current = wanted;
        return;
    }
    const auto code = [&](unsigned value) { sgr.number(value); };
    const auto removed = static_cast<std::uint8_t>(current.modifiers & ~wanted.modifiers);
    if (removed & (Bold | Dim)) {
        code(22); // normal intensity: takes away both bold and dim
        current.modifiers = static_cast<std::uint8_t>(current.modifiers & ~(Bold | Dim));
    }
    if (removed & Reversed) {
        code(27);
        current.modifiers = static_cast<std::uint8_t>(current.modifiers & ~Reversed);
    }
    const auto added = static_cast<std::uint8_t>(wanted.modifiers & ~current.modifiers);
    if (added & Bold) code(1);
    if (added & Dim) code(2);
    if (added & Reversed) code(7);
    const auto colour = [&](Color c, unsigned normal, unsigned bright, unsigned none) {
        if (c == Color::Default) return code(none);
        const auto index = static_cast<unsigned>(c);
        code(index < 8 ? normal + index : bright + index - 8);
    };
    if (current.fg != wanted.fg) colour(wanted.fg, 30, 90, 39);
    if (current.bg != wanted.bg) colour(wanted.bg, 40, 100, 49);
    sgr.end('m');
    current = wanted;
}

} // namespace

std::string diff(const Buffer& previous, const Buffer& next) {
    std::string out;
    append_diff(out, previous, next);
    return out;
}

void append_diff(std::string& out, const Buffer& previous, const Buffer& next) {
    Look look;
    std::uint32_t cursor_x = UINT32_MAX; // where the terminal's cursor is, when known
    std::uint32_t cursor_y = UINT32_MAX;
    const Rect area = next.area();
    const bool same_area = previous.area() == area;
    for (std::uint16_t y = area.top(); y < area.bottom(); ++y) {
        const std::span<const Cell> next_row = next.row(y);
        const std::span<const Cell> previous_row = same_area ? previous.row(y) : std::span<const Cell>{};
        if (same_area && same_cells(next_row, previous_row)) continue;
        for (std::uint16_t column = 0; column < area.width; ++column) {
            const auto x = static_cast<std::uint16_t>(area.left() + column);
            const Cell& cell = next_row[column];
            const Cell& before = same_area ? previous_row[column] : previous.cell(x, y);
            // The right half of a wide cluster is drawn with its left half.
            if (cell.continuation || same_cells({&cell, 1}, {&before, 1})) continue;
            if (x != cursor_x || y != cursor_y) term::append_cursor_to(out, x, y);
            change_look(out, look, Look{cell.fg, cell.bg, cell.modifiers});
            const std::string_view symbol = cell.symbol;
            out += symbol;
            // Terminals disagree about the width of some clusters (an emoji
            // with VS16 may take two columns): after anything but ASCII the
            // next cell is placed explicitly, so the row never shifts.
            cursor_x = symbol.size() == 1 ? x + 1u : UINT32_MAX;
            cursor_y = y;
        }
    }
    if (look != Look{}) out += RESET_LOOK;
}

Terminal::Terminal(std::unique_ptr<Backend> backend, Size size) : backend_(std::move(backend)) { resize(size); }

void Terminal::resize(Size size) {
    const Rect area{0, 0, size.width, size.height};
    buffers_[0].resize(area);
    buffers_[1].resize(area);
    size_ = size;
}

Result<Terminal> Terminal::create(std::unique_ptr<Backend> backend) {
    auto size = backend->size();
    if (!size) return fail(std::move(size.error()));
    return Terminal(std::move(backend), *size);
}

Result<void> Terminal::draw(const std::function<void(Frame&)>& render) {
    if (!backend_) return fail("Failed to draw: the terminal was moved away");
    const auto size = backend_->size();
    if (!size) return fail(size.error());

    std::string out;
    const bool resized = !size_ || *size != *size_;
    // The screen is cleared, which is what a blank previous frame shows.
    if (resized) resize(*size);
    Buffer& frame_buffer = buffers_[current_];
    frame_buffer.reset();
    Frame frame(frame_buffer);
    render(frame);

    out += BEGIN_UPDATE;
    if (resized) out += CLEAR_SCREEN;
    const std::size_t before_changes = out.size();
    append_diff(out, buffers_[1 - current_], frame_buffer);
    if (resized || out.size() != before_changes) {
        out += END_UPDATE;
    } else {
        out.clear(); // an unchanged frame
    }
    out += HIDE_CURSOR;
    if (auto written = backend_->write(out); !written) return written;
    current_ = 1 - current_;
    return {};
}

} // namespace varnel::tui
