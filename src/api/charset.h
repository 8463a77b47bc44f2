#pragma once

#include <string>
#include <string_view>

namespace varnel::api {

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"
// gives ISO-8859-1), quotes removed; empty when there is none or the value
// cannot be parsed.
std::string content_type_charset(std::string_view content_type);

// A response body as UTF-8 text. A byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) decides the encoding and is removed; otherwise the charset of
// `content_type` does, and UTF-8 where it is missing or not known. Bytes that
// cannot be decoded become U+FFFD. Never fails.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

} // namespace varnel::api
