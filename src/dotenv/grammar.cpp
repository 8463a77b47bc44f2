#include "dotenv/grammar.h"

#include "core/utf8.h"

namespace varnel::dotenv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// C0 and DEL: never written raw, so the file shows no control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }

std::string_view trim_blanks_front(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_blanks_back(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_skipped_line(std::string_view line) {
    line = trim_blanks_front(line);
    return line.empty() || line.front() == '#';
}

// Splits "[export ]KEY =" off the front of `line`; returns the key and leaves
// `line` just after the "=".
std::optional<std::string_view> take_key(std::string_view& line) {
    std::string_view rest = trim_blanks_front(line);
    if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) rest = trim_blanks_front(rest.substr(6));
    if (rest.empty() || !is_key_start(rest.front())) return std::nullopt;
    std::size_t end = 1;
    while (end < rest.size() && is_key_char(rest[end])) ++end;
    const std::string_view key = rest.substr(0, end);
    rest = trim_blanks_front(rest.substr(end));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    line = rest.substr(1);
    return key;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool only_comment_left(std::string_view rest) {
    rest = trim_blanks_front(rest);
    return rest.empty() || rest.front() == '#';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The control character a "\xHH" at the start of `text` stands for.
std::optional<char> hex_control(std::string_view text) {
    if (text.size() < 4 || text[1] != 'x') return std::nullopt;
    const int high = hex_digit(text[2]);
    const int low = hex_digit(text[3]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0' || !is_control(c)) return std::nullopt;
    return c;
}

// The escape a double-quoted value uses at the start of `text` (which starts
// with a backslash): the character it stands for and its length.
std::optional<std::pair<char, std::size_t>> escape_at(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    switch (text[1]) {
    case 'n': return std::pair{'\n', 2};
    case 'r': return std::pair{'\r', 2};
    case '"': return std::pair{'"', 2};
    case '\\': return std::pair{'\\', 2};
    default: break;
    }
    if (const std::optional<char> control = hex_control(text)) return std::pair{*control, 4};
    return std::nullopt;
}

std::optional<std::string> parse_value(std::string_view text) {
    text = trim_blanks_front(text);
    if (text.starts_with('\'')) {
        const std::size_t close = text.find('\'', 1);
        if (close == std::string_view::npos || !only_comment_left(text.substr(close + 1))) return std::nullopt;
        return std::string(text.substr(1, close - 1));
    }
    if (text.starts_with('"')) {
        std::string value;
        for (std::size_t i = 1; i < text.size();) {
            const char c = text[i];
            if (c == '"') {
                if (!only_comment_left(text.substr(i + 1))) return std::nullopt;
                return value;
            }
            if (c == '\\') {
                if (const auto escape = escape_at(text.substr(i))) {
                    value += escape->first;
                    i += escape->second;
                    continue;
                }
            }
            value += c;
            ++i;
        }
        return std::nullopt; // no closing quote
    }
    // Unquoted: a "#" starts a comment only after a blank, so "a#b" is a value.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i > 0 && is_blank(text[i - 1])) {
            text = text.substr(0, i);
            break;
        }
    }
    return std::string(trim_blanks_back(text));
}

} // namespace

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

ParsedLine parse_line(std::string_view line) {
    line = without_line_end(line);
    if (is_skipped_line(line)) return {};
    if (!is_valid_utf8(line) || line.find('\0') != std::string_view::npos) return {LineKind::Unparsable, {}};
    const std::optional<std::string_view> key = take_key(line);
    if (!key) return {LineKind::Unparsable, {}};
    std::optional<std::string> value = parse_value(line);
    if (!value) return {LineKind::Unparsable, {}};
    return {LineKind::Assignment, {std::string(*key), std::move(*value)}};
}

std::optional<std::string_view> key_of(std::string_view line) { return take_key(line); }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

ParsedText parse_text(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    ParsedText parsed;
    std::size_t number = 0;
    for (const std::string_view line : split_lines(text)) {
        ++number;
        ParsedLine result = parse_line(line);
        if (result.kind == LineKind::Unparsable) {
            parsed.unparsable_line = number;
            break;
        }
        if (result.kind == LineKind::Assignment) parsed.assignments.push_back(std::move(result.assignment));
    }
    return parsed;
}

std::string quote_value(std::string_view value) {
    bool plain = true;
    for (const char c : value) plain = plain && !is_control(c);
    if (plain && parse_value(value) == value) return std::string(value);

    constexpr std::string_view HEX = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (is_control(c)) {
            const auto byte = static_cast<unsigned char>(c);
            quoted += "\\x";
            quoted += HEX[byte >> 4];
            quoted += HEX[byte & 0xf];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace varnel::dotenv
