#include "api/charset.h"

#include "core/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

namespace varnel::api {
namespace {

constexpr char32_t REPLACEMENT = U'\uFFFD';
constexpr std::string_view REPLACEMENT_UTF8 = "\uFFFD";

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

// Appends one character's bytes unless they would take the text beyond
// `limit`; from then on the text is cut, and what follows is only counted.
void append_within(BodyText& body, std::string_view character, std::size_t limit) {
    const bool fits = !body.cut() && character.size() <= limit - body.text.size();
    body.total += character.size();
    if (!fits) return;
    // Grown by doubling as usual, but never beyond the limit.
    if (body.text.capacity() - body.text.size() < character.size()) {
        body.text.reserve(std::min(limit, std::max(body.text.size() + character.size(), 2 * body.text.capacity())));
    }
    body.text += character;
}

void append_within(BodyText& body, char32_t scalar, std::size_t limit) {
    std::string encoded;
    append_utf8(encoded, scalar);
    append_within(body, encoded, limit);
}

// Room for the text of `bytes` bytes: a byte may become the three of U+FFFD.
BodyText with_room_for(std::size_t bytes, std::size_t limit) {
    BodyText body;
    body.text.reserve(std::min(bytes, limit / 3) * 3);
    return body;
}

// UTF-8 with each maximal invalid subsequence replaced by one U+FFFD, the way
// browsers decode.
BodyText decode_utf8_text(std::string_view bytes, std::size_t limit) {
    BodyText body = with_room_for(bytes.size(), limit);
    while (!bytes.empty()) {
        const Utf8Char c = decode_utf8(bytes);
        append_within(body, c.valid ? bytes.substr(0, c.length) : REPLACEMENT_UTF8, limit);
        bytes.remove_prefix(c.length);
    }
    return body;
}

BodyText decode_utf16(std::string_view bytes, bool big_endian, std::size_t limit) {
    BodyText body = with_room_for(bytes.size(), limit);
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
                append_within(body, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00), limit);
                i += 2;
                continue;
            }
        }
        append_within(body, unit >= 0xd800 && unit < 0xe000 ? REPLACEMENT : unit, limit);
    }
    if (i < bytes.size()) append_within(body, REPLACEMENT, limit); // an odd byte at the end
    return body;
}

// Any other character set glibc knows; nothing when it knows none by that name.
std::optional<BodyText> decode_with_iconv(std::string_view bytes, const std::string& charset, std::size_t limit) {
    const iconv_t converter = iconv_open("UTF-8", charset.c_str());
    // iconv_open's failure is (iconv_t)-1, as its manual says.
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt; // NOLINT(performance-no-int-to-ptr)
    // Past the limit a little, for the cut to fall on a character boundary;
    // the text beyond is only counted.
    const std::size_t enough = limit > std::numeric_limits<std::size_t>::max() - 4 ? limit : limit + 4;
    char buffer[4096];
    // Room for the text (a byte may become three) and one step beyond it.
    std::string out;
    out.reserve(std::min(bytes.size(), enough / 3) * 3 + sizeof buffer);
    std::size_t total = 0;
    const auto emit = [&](std::string_view text) {
        total += text.size();
        if (out.size() < enough) out += text;
    };
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // One step converts what it can into `buffer`; 0 or iconv's errno.
    const auto convert = [&](char** input, std::size_t* input_left) {
        char* output = buffer;
        std::size_t output_left = sizeof buffer;
        const std::size_t result = iconv(converter, input, input_left, &output, &output_left);
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        emit({buffer, static_cast<std::size_t>(output - buffer)});
        return std::pair{error, output != buffer};
    };
    // Every pass takes at least one byte or fills the buffer, so the loop
    // ends; a pass that does neither ends it too.
    while (in_left > 0) {
        const char* const before = in;
        const auto [error, wrote] = convert(&in, &in_left);
        const bool moved = wrote || in != before;
        if ((error == 0 || error == E2BIG) && moved) continue;
        emit(REPLACEMENT_UTF8);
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
    // should one of them not (the text past `out` counted as it came).
    if (!is_valid_utf8(out)) {
        BodyText body = decode_utf8_text(out, limit);
        body.total += total - out.size();
        return body;
    }
    if (out.size() > limit) out.resize(utf8_prefix(out, limit).size());
    return BodyText{std::move(out), total};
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

BodyText decode_body_text(std::string bytes, std::string_view content_type, std::size_t limit) {
    const std::string_view view = bytes;
    if (view.starts_with("\xEF\xBB\xBF")) return decode_utf8_text(view.substr(3), limit);
    if (view.starts_with("\xFF\xFE")) return decode_utf16(view.substr(2), false, limit);
    if (view.starts_with("\xFE\xFF")) return decode_utf16(view.substr(2), true, limit);

    const std::string charset = lower(content_type_charset(content_type));
    if (charset == "utf-16le" || charset == "utf-16") return decode_utf16(view, false, limit);
    if (charset == "utf-16be") return decode_utf16(view, true, limit);
    // Only a token can name a character set: a quoted value with "/" in it
    // would reach glibc's conversion options.
    const bool plain_name = !charset.empty() && std::ranges::all_of(charset, is_token_char);
    if (plain_name && charset != "utf-8" && charset != "utf8") {
        if (auto text = decode_with_iconv(view, charset, limit)) return std::move(*text);
    }
    // The usual case costs no copy: well-formed UTF-8 is its own text.
    if (bytes.size() <= limit && is_valid_utf8(bytes)) {
        const std::size_t total = bytes.size();
        return BodyText{std::move(bytes), total};
    }
    return decode_utf8_text(view, limit);
}

std::string with_cut_note(std::string start, std::size_t total) {
    return std::move(start) + "\u2026 [cut: " + std::to_string(total) + " bytes in all]";
}

std::string shown_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    return with_cut_note(std::string(utf8_prefix(text, limit)), text.size());
}

std::string shown_body_text(std::string bytes, std::string_view content_type) {
    const std::size_t limit = shown_text_limit(bytes.size());
    BodyText body = decode_body_text(std::move(bytes), content_type, limit);
    return body.cut() ? with_cut_note(std::move(body.text), body.total) : std::move(body.text);
}

} // namespace varnel::api
