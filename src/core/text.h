#pragma once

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

} // namespace varnel
