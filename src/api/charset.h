#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace varnel::api {

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"
// gives ISO-8859-1), quotes removed; empty when there is none or the value
// cannot be parsed.
std::string content_type_charset(std::string_view content_type);

struct BodyText {
    std::string text;
    bool cut = false; // the text went on beyond the limit; `text` is its start
};

// A response body as UTF-8 text. A byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) decides the encoding and is removed; otherwise the charset of
// `content_type` does, and UTF-8 where it is missing or not known. Bytes that
// cannot be decoded become U+FFFD, so the text can be three times the size of
// the body: of a text longer than `limit` bytes only the start is made, up to
// a character boundary. Never fails. Well-formed UTF-8 is moved, not copied.
BodyText decode_body_text(std::string bytes, std::string_view content_type,
                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// The most of a body's text that a message holds: plenty for a person to
// read what went wrong, and little to keep in a message that may go back to
// the service with every later chat request.
inline constexpr std::size_t SHOWN_TEXT_BYTES = 4096;

// `start`, the beginning of something `total` bytes long, with a note that
// says so: "… [cut: {total} bytes in all]".
std::string with_cut_note(std::string start, std::size_t total);

// `text` for a message: whole when it is at most SHOWN_TEXT_BYTES long, else
// its start up to a character boundary there, with the cut note.
std::string shown_text(std::string_view text);

} // namespace varnel::api
