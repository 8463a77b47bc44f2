#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::term {

// The control sequences of drawing, between taking the terminal and giving
// it back (what is taken and given back is in terminal_grant.cpp).

// A draw that changes the screen sends its bytes between these two:
// terminals that know synchronized updates show the frame at once, the
// others ignore the mode. After a size change it clears the screen first.
inline constexpr std::string_view BEGIN_UPDATE = "\x1b[?2026h";
inline constexpr std::string_view END_UPDATE = "\x1b[?2026l";
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[2J";

// Characters drawn after it have the terminal's default colours and no
// bold, dim or reverse; the frames' other colour changes are made by the
// diff from the cells' looks.
inline constexpr std::string_view RESET_LOOK = "\x1b[0m";

// The cursor is hidden by every frame; the terminal is given back with it
// shown.
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

// A control sequence with numbers, built into `out` number by number: CSI,
// the numbers in decimal separated by ";", then the final byte. Every
// sequence with numbers that a frame sends is made here.
class Csi {
public:
    explicit Csi(std::string& out) : out_(out) { out_ += "\x1b["; }
    Csi(const Csi&) = delete;
    Csi& operator=(const Csi&) = delete;
    ~Csi() = default;

    Csi& number(std::uint32_t value) {
        if (numbers_++ > 0) out_ += ';';
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) out_ += digits[--n];
        return *this;
    }
    void end(char final) { out_ += final; }

private:
    std::string& out_;
    int numbers_ = 0;
};

// Moves the cursor to column `x` of row `y`, both counted from 0.
inline void append_cursor_to(std::string& out, std::uint32_t x, std::uint32_t y) {
    Csi(out).number(y + 1).number(x + 1).end('H');
}

// Line feeds at the row `last` scroll the rows from `first` to `last` only
// (counted from 0); the rest of the screen stays. The cursor then stands at
// the start of the row `cursor`.
inline std::string scroll_region(std::uint16_t first, std::uint16_t last, std::uint16_t cursor) {
    std::string out;
    Csi(out).number(first + 1u).number(last + 1u).end('r');
    append_cursor_to(out, 0, cursor);
    return out;
}
// The whole screen scrolls again; the cursor goes to the top-left corner.
inline constexpr std::string_view WHOLE_SCREEN_SCROLLS = "\x1b[r";
// The same with the cursor kept where it is (saved and restored around the
// reset), for a terminal given back while a scrolling region is set:
// terminals keep the region across the switch of screens, so it is reset
// once the user's screen is back, where the cursor kept is the one the shell
// writes at next.
inline constexpr std::string_view WHOLE_SCREEN_SCROLLS_IN_PLACE = "\x1b" "7" "\x1b[r" "\x1b" "8";

} // namespace varnel::term
