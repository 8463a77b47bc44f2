#include "api/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace varnel::api {

namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The same test for eight bytes at once, as a mask with the top bit set in
// the bytes that need it. A byte below n makes the subtraction borrow into its
// top bit, which no byte of 0x80 or more keeps; the borrow may also mark the
// byte after a marked one, so only the first mark is exact.
// It pays: bench_wire writes a chat request of 1,000 messages (567 KB) in
// 0.25 ms this way and in 0.68 ms a byte at a time with needs_escape; of
// 10,000 messages, in 4.2 against 6.6 ms (CPU time, the same run).
constexpr std::uint64_t escape_mask(std::uint64_t eight) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr auto below = [](std::uint64_t bytes, std::uint64_t n) {
        return (bytes - ones * n) & ~bytes & (ones * 0x80);
    };
    return below(eight, 0x20) | below(eight ^ (ones * '"'), 1) | below(eight ^ (ones * '\\'), 1);
}

// The place of the first marked byte in memory order.
int first_marked(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(mask) / 8;
    return std::countl_zero(mask) / 8;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
        const char escape[] = {'\\', 'u', '0', '0', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0xF]};
        out.append(escape, sizeof escape);
    }
    }
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const char* const data = text.data();
    std::size_t plain_from = 0; // start of the bytes not yet copied, which need no escape
    const auto escape_at = [&](std::size_t i) {
        out.append(data + plain_from, i - plain_from);
        append_escape(out, static_cast<unsigned char>(data[i]));
        plain_from = i + 1;
    };
    std::size_t i = 0;
    while (i + 8 <= text.size()) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, data + i, sizeof eight);
        if (const std::uint64_t mask = escape_mask(eight); mask == 0) {
            i += 8;
        } else {
            i += static_cast<std::size_t>(first_marked(mask));
            escape_at(i++);
        }
    }
    for (; i < text.size(); ++i) {
        if (needs_escape(static_cast<unsigned char>(data[i]))) escape_at(i);
    }
    out.append(data + plain_from, text.size() - plain_from);
    out += '"';
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
    char buffer[20];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

void append_json_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Without a format, to_chars gives the shortest text that round-trips.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

} // namespace varnel::api
