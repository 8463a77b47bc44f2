#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::term {

// Taking the terminal over for full-screen use and giving it back are
// mirrored lists: every sequence the set-up writes has its opposite in the
// restore, in reverse order. The signal handler writes the same restore.

// Written on set-up, in this order.
inline constexpr std::string_view ENTER_FULL_SCREEN = "\x1b[?1049h"  // enter the alternate screen
                                                      "\x1b[?1000h"  // report button presses
                                                      "\x1b[?1002h"  // ... and drags
                                                      "\x1b[?1003h"  // ... and every motion
                                                      "\x1b[?1015h"  // urxvt coordinates
                                                      "\x1b[?1006h"; // SGR coordinates

// Written on restore, mirroring the set-up.
inline constexpr std::string_view LEAVE_FULL_SCREEN = "\x1b[?1049l"  // leave the alternate screen
                                                      "\x1b[?1006l"  // SGR coordinates off
                                                      "\x1b[?1015l"  // urxvt coordinates off
                                                      "\x1b[?1003l"  // motion reports off
                                                      "\x1b[?1002l"  // drag reports off
                                                      "\x1b[?1000l"; // button reports off

// The cursor is hidden by every frame and shown once at the end.
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

// Line feeds at the row `last` scroll the rows from `first` to `last` only
// (counted from 0); the rest of the screen stays. The cursor then stands at
// the start of the row `cursor`.
inline std::string scroll_region(std::uint16_t first, std::uint16_t last, std::uint16_t cursor) {
    return "\x1b[" + std::to_string(first + 1) + ";" + std::to_string(last + 1) + "r\x1b[" +
           std::to_string(cursor + 1) + ";1H";
}
// The whole screen scrolls again; the cursor goes to the top-left corner.
inline constexpr std::string_view WHOLE_SCREEN_SCROLLS = "\x1b[r";
// The same with the cursor kept where it is (saved and restored around the
// reset), for a restore that comes while a scrolling region is set: terminals
// keep the region across the switch of screens, and one without an alternate
// screen keeps the cursor where the shell will write next.
inline constexpr std::string_view WHOLE_SCREEN_SCROLLS_IN_PLACE = "\x1b" "7" "\x1b[r" "\x1b" "8";

} // namespace varnel::term
