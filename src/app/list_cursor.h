#pragma once

#include <algorithm>
#include <cstddef>

namespace varnel {

// The entries [first, last) of a list that a window shows.
struct Window {
    std::size_t first = 0;
    std::size_t last = 0;
    [[nodiscard]] std::size_t length() const { return last - first; }
    friend bool operator==(const Window&, const Window&) = default;
};

// The window of at most `size` entries from `first` on, in a list of
// `count`; empty when `first` is past the end.
constexpr Window window_of(std::size_t count, std::size_t first, std::size_t size) {
    if (first >= count) return {count, count};
    return {first, first + std::min(size, count - first)};
}

// The highlighted entry of a list and the window of `Size` entries that
// shows it. Every move clamps at both ends, never wraps, and keeps the
// highlighted entry inside the window:
// scroll <= selected_index <= scroll + Size - 1.
template <std::size_t Size>
struct ListCursor {
    static_assert(Size >= 1);
    static constexpr std::size_t size = Size;
    // Page Up and Page Down move by one less than the window, so that one
    // entry of the old page stays in view.
    static constexpr std::size_t page_step = Size - 1;

    std::size_t selected_index = 0; // the highlighted entry
    std::size_t scroll = 0;         // the window's first entry

    [[nodiscard]] Window window(std::size_t count) const { return window_of(count, scroll, size); }

    void up() {
        if (selected_index > 0) --selected_index;
        keep_in_window();
    }
    void down(std::size_t count) {
        if (selected_index < last(count)) ++selected_index;
        keep_in_window();
    }
    // Keeps the highlighted entry on its row while the window can move by a
    // whole page; otherwise both go to the top.
    void page_up() {
        if (selected_index > page_step) {
            selected_index -= page_step;
            scroll = scroll > page_step ? scroll - page_step : 0;
        } else {
            home();
        }
    }
    void page_down(std::size_t count) {
        selected_index = std::min(last(count), selected_index + page_step);
        onto_bottom_row();
    }
    void home() { selected_index = scroll = 0; }
    void end(std::size_t count) {
        selected_index = last(count);
        onto_bottom_row();
    }

    // After the list was replaced by one of `count` entries: the highlight
    // stays where it was if that entry still exists, and otherwise goes to
    // the last entry, on the window's bottom row.
    void fit(std::size_t count) {
        if (count == 0) {
            home();
            return;
        }
        if (selected_index >= count) {
            selected_index = count - 1;
            scroll = 0;
            onto_bottom_row();
        }
        keep_in_window();
    }

    friend bool operator==(const ListCursor&, const ListCursor&) = default;

private:
    // The index of the last entry of a list of `count`, 0 when it is empty.
    static std::size_t last(std::size_t count) { return count == 0 ? 0 : count - 1; }
    // The window moved as little as it must to show the highlighted entry.
    void keep_in_window() {
        scroll = std::min(scroll, selected_index);
        if (selected_index >= scroll + size) scroll = selected_index - (size - 1);
    }
    // For moves that jump down: the highlighted entry on the window's bottom
    // row, unless the window would start above the list.
    void onto_bottom_row() {
        if (selected_index >= size - 1) scroll = selected_index - (size - 1);
    }
};

} // namespace varnel
