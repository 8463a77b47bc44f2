#pragma once

// Scrolling windows over a list, as small values with their own rules.
// ListCursor, the model list's: the selected entry, the first entry shown,
// and the steps of the keys (by one, by a page, to either end), which keep
// the selection inside the window. ScrollWindow, the conversation's: the
// first entry shown alone. Anything else that scrolls should use one.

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

// Moves of an index into a list of `count` entries, clamped at both ends,
// never wrapping; in an empty list the index stays 0.
constexpr std::size_t last_index(std::size_t count) { return count == 0 ? 0 : count - 1; }
constexpr std::size_t moved_back(std::size_t index, std::size_t step) { return index > step ? index - step : 0; }
constexpr std::size_t moved_forward(std::size_t index, std::size_t step, std::size_t count) {
    return std::min(last_index(count), index + step);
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
        selected_index = moved_back(selected_index, 1);
        keep_in_window();
    }
    void down(std::size_t count) {
        selected_index = moved_forward(selected_index, 1, count);
        keep_in_window();
    }
    // Keeps the highlighted entry on its row while the window can move by a
    // whole page; otherwise both go to the top.
    void page_up() {
        if (selected_index > page_step) {
            selected_index -= page_step;
            scroll = moved_back(scroll, page_step);
        } else {
            home();
        }
    }
    void page_down(std::size_t count) {
        selected_index = moved_forward(selected_index, page_step, count);
        onto_bottom_row();
    }
    void home() { selected_index = scroll = 0; }
    void end(std::size_t count) {
        selected_index = last_index(count);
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

// The window of `Size` entries onto a list that nothing in it is highlighted
// in: the keys move its first entry, by one or by `PageStep`, clamped at both
// ends and never wrapping; it may start at any entry, the last included.
template <std::size_t Size, std::size_t PageStep>
struct ScrollWindow {
    static_assert(Size >= 1 && PageStep >= 1);
    static constexpr std::size_t size = Size;
    static constexpr std::size_t page_step = PageStep;

    std::size_t first = 0; // the window's first entry

    [[nodiscard]] Window window(std::size_t count) const { return window_of(count, first, size); }

    void up() { first = moved_back(first, 1); }
    void down(std::size_t count) { first = moved_forward(first, 1, count); }
    void page_up() { first = moved_back(first, page_step); }
    void page_down(std::size_t count) { first = moved_forward(first, page_step, count); }
    void home() { first = 0; }
    void end(std::size_t count) { first = last_index(count); }

    friend bool operator==(const ScrollWindow&, const ScrollWindow&) = default;
};

} // namespace varnel
