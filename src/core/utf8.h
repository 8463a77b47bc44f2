#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length in bytes of the well-formed UTF-8 sequence at the start of `text`,
// or 0 when it does not start with one.
std::size_t utf8_sequence_length(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence (it steps back at most three bytes from the cut).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Removes the last Unicode scalar value of a valid UTF-8 text (1 to 4 bytes);
// does nothing on an empty text.
void pop_last_scalar(std::string& text);

} // namespace varnel
