/*
 * Turns control characters into visible escapes and reads them back. visible_controls decodes
 * UTF-8 one character at a time, escaping each control character through append_control_escape,
 * and read_control_escape parses either escape form through hex_byte.
 */
#include "core/text.h"

#include "core/utf8.h"

namespace varnel {
namespace {

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The value of the two hex digits at the start of `text`.
std::optional<unsigned> hex_byte(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const std::optional<unsigned> high = hex_digit(text[0]);
    const std::optional<unsigned> low = hex_digit(text[1]);
    if (!high || !low) return std::nullopt;
    return *high * 16 + *low;
}

} // namespace

void append_control_escape(std::string& out, char32_t control) {
    const auto value = static_cast<unsigned>(control);
    out += control < 0x80 ? "\\x" : "\\u00";
    out += HEX_DIGITS[(value >> 4) & 0xf];
    out += HEX_DIGITS[value & 0xf];
}

std::optional<ControlEscape> read_control_escape(std::string_view text) {
    if (text.starts_with("\\x")) {
        const std::optional<unsigned> value = hex_byte(text.substr(2));
        if (value && is_control(*value) && *value < 0x80) return ControlEscape{*value, 4};
    } else if (text.starts_with("\\u00")) {
        const std::optional<unsigned> value = hex_byte(text.substr(4));
        if (value && is_control(*value) && *value >= 0x80) return ControlEscape{*value, 6};
    }
    return std::nullopt;
}

std::string visible_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Char c = decode_utf8(text);
        if (!c.valid) {
            append_utf8(out, U'\uFFFD');
            // Only one byte is dropped, so a valid character right after a broken lead byte is
            // still decoded.
            text.remove_prefix(1);
            continue;
        }
        if (is_control(c.scalar)) {
            append_control_escape(out, c.scalar);
        } else {
            out.append(text.substr(0, c.length));
        }
        text.remove_prefix(c.length);
    }
    return out;
}

} // namespace varnel
