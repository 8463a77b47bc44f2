#include "dotenv/grammar.h"

#include <algorithm>

#include "core/text.h"
#include "core/utf8.h"

namespace varnel::dotenv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

std::string_view trim_blanks_front(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_blanks_back(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first line of `text`, with its line feed when it has one.
std::string_view first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

// A line without its line feed and the carriage return of a CRLF ending.
std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Blanks, then nothing or a comment.
bool only_comment_left(std::string_view rest) {
    rest = trim_blanks_front(rest);
    return rest.empty() || rest.front() == '#';
}

bool is_skipped_line(std::string_view line) { return only_comment_left(line); }

struct Name {
    std::string_view key;
    bool alone = false;     // no "=" follows: the line sets nothing
    std::size_t value_at = 0; // for a name with "=": where its value starts in the line
};

// Reads "[export ]NAME" at the start of a line (without its line end) and
// what follows it: "=", or nothing but a comment.
std::optional<Name> take_name(std::string_view line) {
    std::string_view rest = trim_blanks_front(line);
    if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) {
        // "export = 1" assigns to a variable named export.
        const std::string_view after = trim_blanks_front(rest.substr(6));
        if (!after.empty() && is_key_char(after.front())) rest = after;
    }
    const std::size_t end = std::ranges::find_if_not(rest, is_key_char) - rest.begin();
    if (end == 0) return std::nullopt;
    const std::string_view key = rest.substr(0, end);
    rest = trim_blanks_front(rest.substr(end));
    if (rest.starts_with('=')) return Name{key, false, line.size() - rest.size() + 1};
    if (only_comment_left(rest)) return Name{key, true, 0};
    return std::nullopt;
}

// The escape a double-quoted value uses at the start of `text` (which starts
// with a backslash): the character it stands for, appended to `value`, and
// its length; 0 for a backslash that starts none.
std::size_t take_escape(std::string_view text, std::string& value) {
    if (text.size() < 2) return 0;
    switch (text[1]) {
    case 'n': value += '\n'; return 2;
    case 'r': value += '\r'; return 2;
    case '"': value += '"'; return 2;
    case '\\': value += '\\'; return 2;
    default: break;
    }
    const std::optional<ControlEscape> escape = read_control_escape(text);
    if (!escape || escape->control == 0) return 0;
    append_utf8(value, escape->control);
    return escape->length;
}

struct Value {
    std::string text;
    std::size_t length = 0; // from the value's start to its last line's end
};

// After a closing quote at `close`: the rest of that line must be blanks and
// a comment at most. The value's length runs to that line's end.
std::optional<std::size_t> end_after_quote(std::string_view text, std::size_t close) {
    const std::string_view line_rest = first_line(text.substr(close + 1));
    if (!only_comment_left(without_line_end(line_rest))) return std::nullopt;
    return close + 1 + line_rest.size();
}

// A raw line break inside a quoted value: CRLF reads as a line feed.
void append_raw(std::string& value, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        value += text[i];
    }
}

// The value at the start of `text` (just after the "="), which may go on
// over the lines after the first when it is quoted.
std::optional<Value> take_value(std::string_view text) {
    const std::size_t start = text.size() - trim_blanks_front(text).size();
    const char quote = start < text.size() ? text[start] : '\0';
    if (quote == '\'') {
        const std::size_t close = text.find('\'', start + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::optional<std::size_t> end = end_after_quote(text, close);
        if (!end) return std::nullopt;
        Value value{.text = {}, .length = *end};
        append_raw(value.text, text.substr(start + 1, close - start - 1));
        return value;
    }
    if (quote == '"') {
        std::string value;
        for (std::size_t i = start + 1; i < text.size();) {
            const char c = text[i];
            if (c == '"') {
                const std::optional<std::size_t> end = end_after_quote(text, i);
                if (!end) return std::nullopt;
                return Value{std::move(value), *end};
            }
            if (c == '\\') {
                if (const std::size_t length = take_escape(text.substr(i), value); length > 0) {
                    i += length;
                    continue;
                }
            }
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                continue;
            }
            value += c;
            ++i;
        }
        return std::nullopt; // no closing quote
    }
    // Unquoted: a "#" starts a comment only after a blank, so "a#b" is a
    // value and "=   # note" is empty.
    const std::string_view line = first_line(text);
    std::string_view bare = without_line_end(line);
    for (std::size_t i = 1; i < bare.size(); ++i) {
        if (bare[i] == '#' && is_blank(bare[i - 1])) {
            bare = bare.substr(0, i);
            break;
        }
    }
    return Value{std::string(trim_blanks_back(trim_blanks_front(bare))), line.size()};
}

// The entry at the start of `text`: its kind, its assignment and its length.
Entry take_entry(std::string_view text) {
    const std::string_view line = first_line(text);
    Entry unparsable{.text = line, .first_line = 0, .kind = EntryKind::Unparsable, .assignment = {}};
    const std::string_view content = without_line_end(line);
    if (is_skipped_line(content)) return {.text = line, .first_line = 0, .kind = EntryKind::Skipped, .assignment = {}};
    const std::optional<Name> name = take_name(content);
    if (!name) return unparsable;
    Entry entry{.text = line, .first_line = 0, .kind = EntryKind::Skipped, .assignment = {}};
    if (!name->alone) {
        std::optional<Value> value = take_value(text.substr(name->value_at));
        if (!value) return unparsable;
        entry.text = text.substr(0, name->value_at + value->length);
        entry.kind = EntryKind::Assignment;
        entry.assignment = {std::string(name->key), std::move(value->text)};
    }
    // The environment holds neither NUL nor text that is not UTF-8.
    if (!is_valid_utf8(entry.text) || entry.text.find('\0') != std::string_view::npos) return unparsable;
    return entry;
}

// C0 (but tab), DEL and C1: no reader other than this grammar reads them
// escaped, and they are never written raw, so that the file shows none.
bool is_hidden_control(char32_t c) { return is_control(c) && c != '\t'; }

// White space as python-dotenv and Node's dotenv trim it from the ends of a
// value (Unicode's, with the byte-order mark).
bool is_any_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// What a value holds, for choosing how to write it.
struct Traits {
    bool hash = false;
    bool single_quote = false;
    bool double_quote = false;
    bool backslash = false;
    bool double_backslash = false;  // "\\": python-dotenv reads one in single quotes
    bool line_break = false;        // LF or CR
    bool tab = false;
    bool hidden_control = false;
    bool space_at_an_end = false;
};

Traits traits_of(std::string_view value) {
    Traits traits;
    std::optional<char32_t> first;
    char32_t last = 0;
    for (std::string_view rest = value; !rest.empty();) {
        const Utf8Char c = decode_utf8(rest);
        if (!first) first = c.scalar;
        last = c.scalar;
        traits.hash = traits.hash || c.scalar == '#';
        traits.single_quote = traits.single_quote || c.scalar == '\'';
        traits.double_quote = traits.double_quote || c.scalar == '"';
        traits.backslash = traits.backslash || c.scalar == '\\';
        traits.line_break = traits.line_break || c.scalar == '\n' || c.scalar == '\r';
        traits.tab = traits.tab || c.scalar == '\t';
        traits.hidden_control = traits.hidden_control || (is_hidden_control(c.scalar) && c.scalar != '\n' &&
                                                          c.scalar != '\r');
        rest.remove_prefix(std::max<std::size_t>(c.length, 1));
    }
    traits.double_backslash = value.find("\\\\") != std::string_view::npos;
    traits.space_at_an_end = first && (is_any_space(*first) || is_any_space(last));
    return traits;
}

// Bare, the value is the rest of the line as every reader takes it.
bool can_be_bare(std::string_view value, const Traits& traits) {
    if (value.empty()) return true;
    const char front = value.front();
    return !traits.hash && !traits.line_break && !traits.tab && !traits.hidden_control &&
           !traits.space_at_an_end && front != '\'' && front != '"' && front != '`';
}

// In single quotes python-dotenv reads "\\" and "\'" as escapes, the others
// read nothing as one.
bool can_be_single_quoted(std::string_view value, const Traits& traits) {
    return !traits.single_quote && !traits.double_backslash && !value.ends_with('\\') && !traits.line_break &&
           !traits.hidden_control;
}

// In double quotes the readers share only \n and \r.
bool can_be_double_quoted(const Traits& traits) {
    return !traits.double_quote && !traits.backslash && !traits.hidden_control;
}

void append_with_line_escapes(std::string& out, std::string_view value) {
    for (const char c : value) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

// This grammar's own double-quoted form, exact for any value.
void append_escaped(std::string& out, std::string_view value) {
    for (std::string_view rest = value; !rest.empty();) {
        const Utf8Char c = decode_utf8(rest);
        const std::size_t length = std::max<std::size_t>(c.length, 1);
        if (c.scalar == '"' || c.scalar == '\\') {
            out += '\\';
            out += static_cast<char>(c.scalar);
        } else if (c.scalar == '\n' || c.scalar == '\r') {
            append_with_line_escapes(out, rest.substr(0, 1));
        } else if (is_hidden_control(c.scalar)) {
            append_control_escape(out, c.scalar);
        } else {
            out += rest.substr(0, length);
        }
        rest.remove_prefix(length);
    }
}

// Hands each entry of `text` to `use`, in order, until it returns false.
template <typename Use>
void for_each_entry(std::string_view text, Use use) {
    std::size_t line_number = 1;
    while (!text.empty()) {
        Entry entry = take_entry(text);
        entry.first_line = line_number;
        line_number += static_cast<std::size_t>(std::ranges::count(entry.text, '\n'));
        text.remove_prefix(entry.text.size());
        if (!use(std::move(entry))) return;
    }
}

} // namespace

std::vector<Entry> split_entries(std::string_view text) {
    std::vector<Entry> entries;
    for_each_entry(text, [&](Entry entry) {
        entries.push_back(std::move(entry));
        return true;
    });
    return entries;
}

std::optional<std::string_view> key_of(std::string_view line) {
    const std::optional<Name> name = take_name(without_line_end(first_line(line)));
    if (!name || name->alone) return std::nullopt;
    return name->key;
}

ParsedText parse_text(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    ParsedText parsed;
    for_each_entry(text, [&](Entry entry) {
        if (entry.kind == EntryKind::Unparsable) {
            parsed.unparsable_line = entry.first_line;
            return false;
        }
        if (entry.kind == EntryKind::Assignment) parsed.assignments.push_back(std::move(entry.assignment));
        return true;
    });
    return parsed;
}

std::string quote_value(std::string_view value) {
    const Traits traits = traits_of(value);
    if (can_be_bare(value, traits)) return std::string(value);
    if (can_be_single_quoted(value, traits)) return "'" + std::string(value) + "'";
    std::string quoted = "\"";
    if (can_be_double_quoted(traits)) {
        append_with_line_escapes(quoted, value);
    } else {
        append_escaped(quoted, value);
    }
    quoted += '"';
    return quoted;
}

} // namespace varnel::dotenv
