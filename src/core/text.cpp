#include "core/text.h"

#include "core/utf8.h"

namespace varnel {
namespace {

void append_escape(std::string& out, std::string_view prefix, unsigned value) {
    out += prefix;
    out += HEX_DIGITS[value >> 4];
    out += HEX_DIGITS[value & 0xf];
}

} // namespace

std::string visible_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Char c = decode_utf8(text);
        if (!c.valid) {
            append_utf8(out, U'\uFFFD');
            text.remove_prefix(1);
            continue;
        }
        if (is_control(c.scalar)) {
            append_escape(out, c.scalar < 0x80 ? "\\x" : "\\u00", static_cast<unsigned>(c.scalar));
        } else {
            out.append(text.substr(0, c.length));
        }
        text.remove_prefix(c.length);
    }
    return out;
}

} // namespace varnel
