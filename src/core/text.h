#pragma once

// Outside text made safe to write on a terminal line. Whatever comes from
// outside (a service's error body, a URL from the environment, a path) and
// is written straight to the terminal, not drawn in a frame, goes through
// visible_controls first, so no byte of it can steer the terminal; the
// frames need none of this, as the UI toolkit draws no control character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// The digits of a byte written in hexadecimal, "\x1b" and the like.
inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Outside text (a response body, a URL from the environment) made fit for one
// line written straight to the terminal: nothing in it can move the cursor,
// end the line or start an escape sequence. Control characters become
// visible escapes — C0 and DEL as "\x1b", C1 (U+0080 to U+009F) as "\u009b"
// — and each byte that starts no well-formed UTF-8 sequence becomes U+FFFD.
// Everything else, backslashes included, stays as it is.
std::string visible_controls(std::string_view text);

// Appends the escape that stands for a control character (C0, DEL or C1):
// "\x1b" for C0 and DEL, "\u009b" for C1.
void append_control_escape(std::string& out, char32_t control);

struct ControlEscape {
    char32_t control = 0;
    std::size_t length = 0; // of the escape, in bytes
};

// The control character that an escape of the form above, at the start of
// `text`, stands for; either case of hex digit is read. None when `text`
// does not start with one (NUL's "\x00" is one).
std::optional<ControlEscape> read_control_escape(std::string_view text);

} // namespace varnel
