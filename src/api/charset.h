#pragma once

// Response bodies as text a person can read. A body comes in whatever
// encoding its service chose: decode_body_text makes UTF-8 of it, and
// shown_body_text cuts it to what a message may hold, with a note that says
// so. The API client reads a model listing's text and quotes the body of a
// refused request through them; the lenient model listing quotes a text it
// cannot read with shown_text, so every quote is bounded the same way.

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
    std::size_t total = 0; // the length of the whole text, of which `text` may be the start only
    [[nodiscard]] bool cut() const { return text.size() < total; }
};

// A response body as UTF-8 text. A byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) decides the encoding and is removed; otherwise the charset of
// `content_type` does, and UTF-8 where it is missing or not known. Bytes that
// cannot be decoded become U+FFFD, so the text can be three times the size of
// the body: of a text longer than `limit` bytes only the start is made, up to
// a character boundary, and the rest is only counted. Never fails.
// Well-formed UTF-8 is moved, not copied.
BodyText decode_body_text(std::string bytes, std::string_view content_type,
                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// The most of a body's text that a message holds: plenty for a person to
// read what went wrong, and little to keep in a message that may go back to
// the service with every later chat request.
inline constexpr std::size_t SHOWN_TEXT_BYTES = 4096;

// How much of the text of a body of `body_bytes` bytes a message shows: all
// of it when the body is at most SHOWN_TEXT_BYTES long, however much its text
// grew in decoding; otherwise SHOWN_TEXT_BYTES of the text.
constexpr std::size_t shown_text_limit(std::size_t body_bytes) {
    return body_bytes <= SHOWN_TEXT_BYTES ? std::numeric_limits<std::size_t>::max() : SHOWN_TEXT_BYTES;
}

// `start`, the beginning of a text `total` bytes long, with a note that says
// so: "… [cut: {total} bytes in all]".
std::string with_cut_note(std::string start, std::size_t total);

// `text` for a message: whole when it is at most `limit` bytes long, else its
// start up to a character boundary there, with the cut note.
std::string shown_text(std::string_view text, std::size_t limit = SHOWN_TEXT_BYTES);

// A body's text for a message: decoded, and cut with the note as
// shown_text_limit says.
std::string shown_body_text(std::string bytes, std::string_view content_type);

} // namespace varnel::api
