#include "tui/width.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace varnel::tui {
namespace {

// The scalar value at the start of `text` and its length in bytes; a length
// of 0 when the text does not start with well-formed UTF-8.
struct Decoded {
    char32_t scalar = 0;
    std::size_t length = 0;
};

Decoded decode(std::string_view text) {
    utf8proc_int32_t scalar = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &scalar);
    if (n <= 0) return {};
    return {static_cast<char32_t>(scalar), static_cast<std::size_t>(n)};
}

// C0, DEL and C1: never sent to the terminal as text.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

} // namespace

Glyph to_glyph(std::string_view cluster) {
    if (cluster.empty()) return {};
    if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80) {
        return is_control(static_cast<unsigned char>(cluster[0])) ? Glyph{} : Glyph{cluster, 1};
    }
    const Decoded first = decode(cluster);
    if (first.length == 0) return {REPLACEMENT_CHARACTER, 1};
    for (std::string_view rest = cluster; !rest.empty();) {
        const Decoded d = decode(rest);
        if (d.length == 0) return {REPLACEMENT_CHARACTER, 1};
        if (is_control(d.scalar)) return {};
        rest.remove_prefix(d.length);
    }
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(first.scalar));
    if (width <= 0) return {};
    return {cluster, static_cast<std::uint16_t>(width > 2 ? 2 : width)};
}

GlyphStep other_glyph_step(std::string_view text) {
    const std::string_view cluster = Graphemes(text).next();
    return {cluster.size(), to_glyph(cluster)};
}

std::size_t control_run(std::string_view text, std::size_t most) {
    most = std::min(most, text.size());
    std::size_t n = 0;
    for (; n + 8 <= most; n += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + n, 8);
        if ((word & 0xE0E0E0E0E0E0E0E0u) != 0) break; // a byte of 0x20 or more
    }
    while (n < most && static_cast<unsigned char>(text[n]) < 0x20) ++n;
    return n;
}

std::uint16_t cluster_width(std::string_view cluster) { return to_glyph(cluster).width; }

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    Graphemes graphemes(text);
    for (auto cluster = graphemes.next(); !cluster.empty(); cluster = graphemes.next()) {
        width += cluster_width(cluster);
    }
    return width;
}

bool is_breaking_space(std::string_view cluster) {
    const Decoded d = decode(cluster);
    if (d.length == 0) return false;
    switch (d.scalar) {
    case U' ':
    case U'\u1680':
    case U'\u205F':
    case U'\u3000':
        return true;
    default:
        // U+2007 FIGURE SPACE does not break.
        return d.scalar >= U'\u2000' && d.scalar <= U'\u200A' && d.scalar != U'\u2007';
    }
}

std::string_view Graphemes::next() {
    if (rest_.empty()) return {};
    // Plain ASCII followed by ASCII is a cluster of its own (but for CR LF).
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (ascii(rest_[0]) && (rest_.size() == 1 || (ascii(rest_[1]) && !(rest_[0] == '\r' && rest_[1] == '\n')))) {
        const std::string_view cluster = rest_.substr(0, 1);
        rest_.remove_prefix(1);
        return cluster;
    }
    const Decoded first = decode(rest_);
    std::size_t end = first.length;
    if (end == 0) {
        end = 1; // one invalid byte is a cluster of its own
    } else {
        utf8proc_int32_t state = 0;
        auto previous = static_cast<utf8proc_int32_t>(first.scalar);
        while (end < rest_.size()) {
            const Decoded d = decode(rest_.substr(end));
            if (d.length == 0) break;
            const auto scalar = static_cast<utf8proc_int32_t>(d.scalar);
            if (utf8proc_grapheme_break_stateful(previous, scalar, &state)) break;
            previous = scalar;
            end += d.length;
        }
    }
    const std::string_view cluster = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return cluster;
}

} // namespace varnel::tui
