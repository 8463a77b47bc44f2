#pragma once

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

} // namespace varnel::term
