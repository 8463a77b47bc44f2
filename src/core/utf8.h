#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

// Every UTF-8 question of the program is answered from decode_utf8, one
// sequence at a time.

// What the bytes at the start of a text hold.
struct Utf8Char {
    char32_t scalar = 0;    // when valid
    std::size_t length = 0; // the sequence's bytes when valid; otherwise the
                            // lead byte and the continuation bytes that still
                            // fitted it (at least 1), to be skipped as one
    bool valid = false;
    bool cut = false; // not valid only because the text ends inside the sequence
};

// Decodes the UTF-8 sequence at the start of a non-empty `text`. Overlong
// forms, surrogates and values above U+10FFFF are not valid.
Utf8Char decode_utf8(std::string_view text);

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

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
