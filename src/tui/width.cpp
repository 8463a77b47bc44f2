#include "tui/width.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace varnel::tui {

GlyphStep other_glyph_step(std::string_view text) {
    const std::string_view cluster = Graphemes(text).next();
    // A control character is always a cluster of its own, so the first
    // scalar value tells all.
    const Utf8Char first = decode_utf8(cluster);
    if (!first.valid) return {cluster.size(), Glyph(REPLACEMENT_CHARACTER, 1)};
    if (is_control(first.scalar)) return {cluster.size(), {}};
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(first.scalar));
    if (width <= 0) return {cluster.size(), {}};
    return {cluster.size(), Glyph(cluster, static_cast<std::uint16_t>(std::min(width, 2)))};
}

Glyph to_glyph(std::string_view cluster) noexcept {
    const GlyphStep step = glyph_step(cluster);
    return step.bytes == cluster.size() ? step.glyph : Glyph(REPLACEMENT_CHARACTER, 1);
}

std::size_t control_run(std::string_view text, std::size_t most) {
    most = std::min(most, text.size());
    std::size_t n = 0;
    // Eight bytes at a time: a chat frame over 48 MiB of line feeds takes
    // 0.34 ms at 300x100 and 16 us at 80x24 this way, 2.3 ms and 81 us a
    // byte at a time (bench_frame, CPU time, medians of three).
    for (; n + 8 <= most; n += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + n, 8);
        if ((word & 0xE0E0E0E0E0E0E0E0u) != 0) break; // a byte that is not C0
    }
    while (n < most && is_c0(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    for (GlyphStep step = glyph_step(text); step.bytes > 0; step = glyph_step(text)) {
        width += step.glyph.width();
        text.remove_prefix(step.bytes);
    }
    return width;
}

bool is_breaking_space(std::string_view cluster) {
    if (cluster.empty()) return false;
    const Utf8Char c = decode_utf8(cluster);
    if (!c.valid) return false;
    switch (c.scalar) {
    case U' ':
    case U'\u1680':
    case U'\u205F':
    case U'\u3000':
        return true;
    default:
        // U+2007 FIGURE SPACE does not break.
        return c.scalar >= U'\u2000' && c.scalar <= U'\u200A' && c.scalar != U'\u2007';
    }
}

std::string_view Graphemes::next() {
    if (rest_.empty()) return {};
    std::size_t end = 1; // a byte that starts no valid sequence is a cluster of its own
    if (!is_ascii_cluster(rest_)) {
        const Utf8Char first = decode_utf8(rest_);
        if (first.valid) {
            end = first.length;
            utf8proc_int32_t state = 0;
            auto previous = static_cast<utf8proc_int32_t>(first.scalar);
            while (end < rest_.size()) {
                const Utf8Char c = decode_utf8(rest_.substr(end));
                if (!c.valid) break;
                const auto scalar = static_cast<utf8proc_int32_t>(c.scalar);
                if (utf8proc_grapheme_break_stateful(previous, scalar, &state)) break;
                previous = scalar;
                end += c.length;
            }
        }
    }
    const std::string_view cluster = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return cluster;
}

} // namespace varnel::tui
