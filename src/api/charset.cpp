#include "api/charset.h"

#include "core/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace varnel::api {
namespace {

constexpr char32_t REPLACEMENT = U'\uFFFD';

bool is_token_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// A cursor over a Content-Type value, by the grammar of HTTP's media types.
class MediaTypeParser {
public:
    explicit MediaTypeParser(std::string_view text) : text_(text) {}

    bool at_end() const { return position_ == text_.size(); }
    bool next_is(char c) const { return !at_end() && text_[position_] == c; }
    bool take(char c) {
        if (at_end() || text_[position_] != c) return false;
        ++position_;
        return true;
    }
    void skip_blanks() {
        while (!at_end() && (text_[position_] == ' ' || text_[position_] == '\t')) ++position_;
    }
    std::optional<std::string_view> token() {
        const std::size_t start = position_;
        while (!at_end() && is_token_char(text_[position_])) ++position_;
        if (position_ == start) return std::nullopt;
        return text_.substr(start, position_ - start);
    }
    std::optional<std::string> quoted_string() {
        std::string value;
        while (!at_end()) {
            const char c = text_[position_++];
            if (c == '"') return value;
            if (c == '\\') {
                if (at_end()) return std::nullopt;
                value += text_[position_++];
            } else {
                value += c;
            }
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// UTF-8 with each maximal invalid subsequence replaced by one U+FFFD, the way
// browsers decode.
std::string decode_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t needed = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            needed = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            needed = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f; // no surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            needed = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f; // nothing above U+10FFFF
        }
        std::size_t end = i + 1;
        std::size_t seen = 0;
        while (needed != 0 && seen < needed && end < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            if (next < low || next > high) break;
            low = 0x80;
            high = 0xbf;
            ++end;
            ++seen;
        }
        if (needed != 0 && seen == needed) {
            out.append(bytes.substr(i, end - i));
        } else {
            append_utf8(out, REPLACEMENT);
        }
        i = end;
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit_at = [&](std::size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unit_at(i);
        if (unit >= 0xd800 && unit < 0xdc00 && i + 3 < bytes.size()) {
            const char32_t next = unit_at(i + 2);
            if (next >= 0xdc00 && next < 0xe000) {
                append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, unit >= 0xd800 && unit < 0xe000 ? REPLACEMENT : unit);
    }
    if (i < bytes.size()) append_utf8(out, REPLACEMENT); // an odd byte at the end
    return out;
}

// Any other character set glibc knows; nothing when it knows none by that name.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& charset) {
    const iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // One step converts what it can into `buffer`; 0 or iconv's errno.
    const auto convert = [&](char** input, std::size_t* input_left) {
        char* output = buffer;
        std::size_t output_left = sizeof buffer;
        const std::size_t result = iconv(converter, input, input_left, &output, &output_left);
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(output - buffer));
        return std::pair{error, output != buffer};
    };
    // Every pass takes at least one byte or fills the buffer, so the loop
    // ends; a pass that does neither ends it too.
    while (in_left > 0) {
        const char* const before = in;
        const auto [error, wrote] = convert(&in, &in_left);
        const bool moved = wrote || in != before;
        if ((error == 0 || error == E2BIG) && moved) continue;
        append_utf8(out, REPLACEMENT);
        if (error == 0 || error == E2BIG) break; // stuck; no converter of glibc does this
        // EINVAL: a sequence cut off by the end of the body. Some converters
        // also take an invalid sequence whole before they report it.
        if (error != EILSEQ || in_left == 0) break;
        ++in;
        --in_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    convert(nullptr, nullptr); // the end of any shift state
    iconv_close(converter);
    // The converters of glibc write well-formed UTF-8; this keeps the promise
    // should one of them not.
    if (!is_valid_utf8(out)) return decode_utf8(out);
    return out;
}

} // namespace

std::string content_type_charset(std::string_view content_type) {
    MediaTypeParser parser(content_type);
    parser.skip_blanks();
    if (!parser.token() || !parser.take('/') || !parser.token()) return {};
    std::optional<std::string> charset;
    while (true) {
        parser.skip_blanks();
        if (parser.at_end()) break;
        if (!parser.take(';')) return {};
        parser.skip_blanks();
        if (parser.at_end() || parser.next_is(';')) continue; // an empty parameter
        const auto name = parser.token();
        if (!name || !parser.take('=')) return {};
        std::optional<std::string> value;
        if (parser.take('"')) {
            value = parser.quoted_string();
        } else if (const auto token = parser.token()) {
            value = std::string(*token);
        }
        if (!value) return {};
        if (!charset && lower(*name) == "charset") charset = std::move(value);
    }
    return charset.value_or("");
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);

    const std::string charset = lower(content_type_charset(content_type));
    if (charset == "utf-16le" || charset == "utf-16") return decode_utf16(bytes, false);
    if (charset == "utf-16be") return decode_utf16(bytes, true);
    // Only a token can name a character set: a quoted value with "/" in it
    // would reach glibc's conversion options.
    const bool plain_name = !charset.empty() && std::ranges::all_of(charset, is_token_char);
    if (plain_name && charset != "utf-8" && charset != "utf8") {
        if (auto text = decode_with_iconv(bytes, charset)) return std::move(*text);
    }
    return decode_utf8(bytes);
}

} // namespace varnel::api
