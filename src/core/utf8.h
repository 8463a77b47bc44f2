#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

// Every UTF-8 question of the program is answered here: decode_utf8 steps
// through a text one scalar value at a time, with ASCII, the common case,
// answered inline; is_control says which characters steer a terminal instead
// of being text. Grapheme clusters and display widths are the UI toolkit's.

// What the bytes at the start of a text hold.
struct Utf8Char {
    char32_t scalar = 0;    // when valid
    std::size_t length = 0; // the sequence's bytes when valid; otherwise the
                            // lead byte and the continuation bytes that still
                            // fitted it (at least 1), to be skipped as one
    bool valid = false;
    bool cut = false; // not valid only because the text ends inside the sequence
};

constexpr bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// Decodes a sequence that starts with a byte of 0x80 or more.
Utf8Char decode_utf8_multibyte(std::string_view text);

// Decodes the UTF-8 sequence at the start of a non-empty `text`. Overlong
// forms, surrogates and values above U+10FFFF are not valid.
inline Utf8Char decode_utf8(std::string_view text) {
    if (is_ascii(text[0])) return {.scalar = static_cast<unsigned char>(text[0]), .length = 1, .valid = true};
    return decode_utf8_multibyte(text);
}

// C0: the control characters below the space, line feed and Tab among them.
constexpr bool is_c0(char32_t c) { return c < 0x20; }
// C0, DEL and C1: the characters that steer a terminal and are never shown
// as text.
constexpr bool is_control(char32_t c) { return is_c0(c) || (c >= 0x7F && c < 0xA0); }
// C0 or DEL: a byte that steers a terminal whatever bytes follow it.
constexpr bool is_ascii_control(char byte) { return is_ascii(byte) && is_control(static_cast<unsigned char>(byte)); }
// A byte that is a character by itself and is shown: space to tilde.
constexpr bool is_printable_ascii(char byte) { return is_ascii(byte) && !is_control(static_cast<unsigned char>(byte)); }

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length in bytes of the well-formed UTF-8 sequence at the start of `text`,
// or 0 when it does not start with one.
std::size_t utf8_sequence_length(std::string_view text);

// Appends the encoding of a scalar value of U+0080 or more.
void append_utf8_multibyte(std::string& out, char32_t scalar);

// Appends the UTF-8 encoding of a Unicode scalar value; ASCII, a paste's
// every key, inline.
inline void append_utf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else {
        append_utf8_multibyte(out, scalar);
    }
}

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence (it steps back at most three bytes from the cut).
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) --end;
    return text.substr(0, end);
}

// Removes the last Unicode scalar value of a valid UTF-8 text (1 to 4 bytes);
// does nothing on an empty text.
void pop_last_scalar(std::string& text);

} // namespace varnel
