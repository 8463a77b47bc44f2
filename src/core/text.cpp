#include "core/text.h"

#include "core/utf8.h"

namespace varnel {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_escape(std::string& out, std::string_view prefix, unsigned value) {
    out += prefix;
    out += HEX[value >> 4];
    out += HEX[value & 0xf];
}

} // namespace

std::string visible_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) {
            append_utf8(out, U'\uFFFD');
            text.remove_prefix(1);
            continue;
        }
        if (lead < 0x20 || lead == 0x7f) {
            append_escape(out, "\\x", lead);
        } else if (lead == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
            append_escape(out, "\\u00", static_cast<unsigned char>(text[1])); // U+0080 is C2 80
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace varnel
