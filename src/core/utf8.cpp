#include "core/utf8.h"

namespace varnel {

Utf8Char decode_utf8_multibyte(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    // The lead byte gives the length and the range of the second byte, which
    // rules out overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {.length = 1};
    }
    char32_t value = b0 & (0x7F >> length);
    std::size_t read = 1;
    while (read < length && read < text.size()) {
        const auto b = static_cast<unsigned char>(text[read]);
        if (b < low || b > high) return {.length = read};
        value = (value << 6) | (b & 0x3F);
        ++read;
        low = 0x80;
        high = 0xBF;
    }
    if (read < length) return {.length = read, .cut = true};
    return {.scalar = value, .length = length, .valid = true};
}

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const Utf8Char c = decode_utf8(text);
    return c.valid ? c.length : 0;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const Utf8Char c = decode_utf8(text);
        if (!c.valid) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

void append_utf8_multibyte(std::string& out, char32_t c) {
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void pop_last_scalar(std::string& text) {
    if (text.empty()) return;
    std::size_t start = text.size() - 1;
    // Step back over continuation bytes, at most three.
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    text.erase(start);
}

} // namespace varnel
