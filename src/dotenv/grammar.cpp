#include "dotenv/grammar.h"

#include <algorithm>

#include "core/text.h"
#include "core/utf8.h"

namespace varnel::dotenv {

namespace {

// What python-dotenv and Node's dotenv both skip like a space around names
// and values: space, tab, VT, FF and the Unicode spaces that both take for
// white space (a key copied from a web page often ends in a no-break space).
bool is_blank_scalar(char32_t c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The length of the blank at the start of `text`; 0 when there is none.
std::size_t blank_at(std::string_view text) {
    if (text.empty()) return 0;
    const char c = text.front();
    if (is_ascii(c)) return c == ' ' || c == '\t' || c == '\v' || c == '\f' ? 1 : 0;
    const Utf8Char decoded = decode_utf8_multibyte(text);
    return decoded.valid && is_blank_scalar(decoded.scalar) ? decoded.length : 0;
}

// The length of the blank at the end of `text`; 0 when there is none.
std::size_t blank_before(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii(text.back())) return blank_at(text.substr(text.size() - 1));
    for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
        if (blank_at(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

std::string_view trim_blanks_front(std::string_view text) {
    while (const std::size_t length = blank_at(text)) text.remove_prefix(length);
    return text;
}

std::string_view trim_blanks_back(std::string_view text) {
    while (const std::size_t length = blank_before(text)) text.remove_suffix(length);
    return text;
}

// A line ends in LF, CRLF or a lone CR (as old Mac editors write), as both
// readers take it.
std::size_t line_end_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    if (text[at] == '\n') return 1;
    if (text[at] != '\r') return 0;
    return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

// Where the first line break of `text` is: two memchr scans, where
// find_first_of would look each byte up in the set.
std::size_t find_line_break(std::string_view text) {
    const std::size_t line_feed = text.find('\n');
    const std::size_t carriage_return = text.substr(0, line_feed).find('\r');
    return carriage_return != std::string_view::npos ? carriage_return : line_feed;
}

// The first line of `text`, with its line end when it has one.
std::string_view first_line(std::string_view text) {
    const std::size_t end = find_line_break(text);
    return end == std::string_view::npos ? text : text.substr(0, end + line_end_length(text, end));
}

// A line without its line end.
std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::size_t count_line_ends(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++count;
    }
    return count;
}

// Blanks, then nothing or a comment.
bool only_comment_left(std::string_view rest) {
    rest = trim_blanks_front(rest);
    return rest.empty() || rest.front() == '#';
}

// The length of a character that a name may hold at the start of `text`, 0
// for one it may not: python-dotenv's names, of anything but "=", "#",
// blanks, line breaks and control characters.
std::size_t name_char_at(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii(text.front())) return text.front() == '=' || text.front() == '#' || text.front() == ' ' ||
                                              is_ascii_control(text.front())
                                          ? 0
                                          : 1;
    const Utf8Char c = decode_utf8(text);
    if (!c.valid || c.scalar == '=' || c.scalar == '#' || is_control(c.scalar) || blank_at(text) > 0) return 0;
    if (c.scalar == 0x2028 || c.scalar == 0x2029 || c.scalar == 0xfeff) return 0;
    return c.length;
}

std::size_t name_length(std::string_view text) {
    std::size_t length = 0;
    while (const std::size_t next = name_char_at(text.substr(length))) length += next;
    return length;
}

// Node's dotenv's names: letters, digits, "_", "." and "-".
bool is_node_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

struct Name {
    std::string_view key;
    bool alone = false;       // no value follows: the line sets nothing
    std::size_t value_at = 0; // for a name with a value: where it starts in the line
};

// Reads "[export ]NAME" at the start of a line (without its line end) and
// what follows it: "=", "NAME: value" as Node's dotenv reads it, or nothing
// but a comment. The name may stand in single quotes, as python-dotenv reads
// it.
std::optional<Name> take_name(std::string_view line) {
    std::string_view rest = trim_blanks_front(line);
    if (rest.starts_with("export") && blank_at(rest.substr(6)) > 0) {
        // "export = 1" assigns to a variable named export, as Node's dotenv reads it.
        const std::string_view after = trim_blanks_front(rest.substr(6));
        if (!after.empty() && (after.front() == '\'' || name_char_at(after) > 0)) rest = after;
    }
    std::string_view key;
    if (rest.starts_with('\'')) {
        const std::size_t close = rest.find('\'', 1);
        if (close == std::string_view::npos) return std::nullopt;
        key = rest.substr(1, close - 1);
        if (key.empty() || name_length(key) != key.size() || key.find('\'') != std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(close + 1);
    } else {
        key = rest.substr(0, name_length(rest));
        if (key.empty()) return std::nullopt;
        rest.remove_prefix(key.size());
    }
    const std::string_view after_name = rest;
    rest = trim_blanks_front(rest);
    if (rest.starts_with('=')) return Name{key, false, line.size() - rest.size() + 1};
    if (key.size() > 1 && key.back() == ':' && is_node_name(key.substr(0, key.size() - 1)) &&
        rest.size() < after_name.size() && !only_comment_left(rest)) {
        return Name{key.substr(0, key.size() - 1), false, line.size() - rest.size()};
    }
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

// A raw line break inside a quoted value reads as a line feed, as both
// readers read it.
void append_raw(std::string& value, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            value += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            value += text[i];
        }
    }
}

// A double-quoted value's text from its start up to `end`, its escapes read.
void append_unescaped(std::string& value, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            if (const std::size_t length = take_escape(text.substr(i), value); length > 0) {
                i += length;
                continue;
            }
        }
        const std::size_t length = text[i] == '\r' ? line_end_length(text, i) : 0;
        if (length > 0) {
            value += '\n';
            i += length;
            continue;
        }
        value += text[i];
        ++i;
    }
}

struct Value {
    std::string text;
    std::size_t length = 0; // from the value's start to its last line's end
};

// An unquoted value on the rest of a line: a "#" after a blank starts a
// comment, so "a#b" is a value and "=   # note" is empty; the blanks around
// it go.
std::string_view bare_value(std::string_view line) {
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '#' && blank_before(line.substr(0, i)) > 0) {
            line = line.substr(0, i);
            break;
        }
    }
    return trim_blanks_back(trim_blanks_front(line));
}

// A quote that closes no value on a line end (left open, or text after the
// closing one): the line as Node's dotenv reads it, which python-dotenv
// skips. The value runs to the first "#"; quotes around it go; in double
// quotes \n and \r stand for line breaks.
std::string node_line_value(std::string_view line) {
    const std::string_view text = trim_blanks_back(trim_blanks_front(line.substr(0, line.find('#'))));
    const char quote = text.empty() ? '\0' : text.front();
    std::string_view inner = text;
    if (text.size() >= 2 && text.back() == quote && (quote == '\'' || quote == '"' || quote == '`')) {
        inner = text.substr(1, text.size() - 2);
    }
    if (quote != '"') return std::string(inner);
    std::string value;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == 'n' || inner[i + 1] == 'r')) {
            value += inner[i + 1] == 'n' ? '\n' : '\r';
            ++i;
        } else {
            value += inner[i];
        }
    }
    return value;
}

// Reads the entries of a text one after another. Where a quoted value
// closes is the search that can run far: to the end of the text for a quote
// left open. Its outcome is kept for the entries after, which it also
// covers, so that a file of many open quotes is read in linear time.
class EntryReader {
public:
    explicit EntryReader(std::string_view text) : text_(text) {}

    [[nodiscard]] bool done() const { return at_ >= text_.size(); }
    Entry next();

private:
    // Where a quoted value opened just before `from` may close. The closing
    // quote is, as Node's dotenv finds it, the first one that no backslash
    // escapes, or else the last escaped one before it, read as a backslash
    // and the closing quote (a Windows folder "C:\dir\"); either with
    // nothing but blanks and a comment after it on its line.
    struct QuoteScan {
        std::size_t from = std::string_view::npos;
        std::size_t first_close = std::string_view::npos; // not escaped; npos for none
        std::size_t last_escaped_close = std::string_view::npos; // escaped, with a line end after it
    };

    const QuoteScan& scan(char quote, std::size_t from);
    [[nodiscard]] bool line_ends_after(std::size_t quote_at) const;
    std::optional<Value> take_quoted(std::size_t value_at, char quote);
    std::optional<Value> take_value(std::size_t value_at);
    Entry take_entry();

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_number_ = 1;
    QuoteScan single_;
    QuoteScan double_;
};

bool EntryReader::line_ends_after(std::size_t quote_at) const {
    std::size_t i = quote_at + 1;
    while (const std::size_t length = blank_at(text_.substr(i))) i += length;
    return i == text_.size() || text_[i] == '#' || text_[i] == '\n' || text_[i] == '\r';
}

const EntryReader::QuoteScan& EntryReader::scan(char quote, std::size_t from) {
    QuoteScan& last = quote == '"' ? double_ : single_;
    // A later start that the last scan passed over finds the same quotes:
    // the opening quote there was one that scan took as escaped.
    if (last.from != std::string_view::npos && from >= last.from &&
        (last.first_close == std::string_view::npos || from <= last.first_close)) {
        return last;
    }
    last = QuoteScan{.from = from};
    std::string ignored;
    for (std::size_t i = from; i < text_.size();) {
        const char c = text_[i];
        if (c == quote && (quote == '"' || i == from || text_[i - 1] != '\\')) {
            last.first_close = i;
            return last;
        }
        if (c == '\'' && quote == '\'') { // escaped by the backslash before it
            if (line_ends_after(i)) last.last_escaped_close = i;
            ++i;
            continue;
        }
        if (c == '\\' && quote == '"') {
            ignored.clear();
            if (const std::size_t length = take_escape(text_.substr(i), ignored); length > 0) {
                if (text_[i + 1] == '"' && line_ends_after(i + 1)) last.last_escaped_close = i + 1;
                i += length;
                continue;
            }
        }
        ++i;
    }
    return last;
}

std::optional<Value> EntryReader::take_quoted(std::size_t value_at, char quote) {
    const std::size_t from = value_at + 1;
    const QuoteScan& found = scan(quote, from);
    std::size_t close = found.first_close;
    bool escaped = false;
    if (close == std::string_view::npos || !line_ends_after(close)) {
        if (found.last_escaped_close == std::string_view::npos || found.last_escaped_close < from) return std::nullopt;
        close = found.last_escaped_close;
        escaped = true;
    }
    Value value;
    if (quote == '\'') {
        append_raw(value.text, text_.substr(from, close - from));
    } else {
        append_unescaped(value.text, text_.substr(from, close - from - (escaped ? 1 : 0)));
        if (escaped) value.text += '\\';
    }
    value.length = close + 1 + first_line(text_.substr(close + 1)).size() - value_at;
    return value;
}

// The value that starts at `value_at` (just after the "="), which may go on
// over the lines after the first when it is quoted.
std::optional<Value> EntryReader::take_value(std::size_t value_at) {
    const std::string_view line = first_line(text_.substr(value_at));
    const std::size_t start = value_at + (line.size() - trim_blanks_front(line).size());
    const char quote = start < text_.size() ? text_[start] : '\0';
    if (quote == '\'' || quote == '"') {
        if (std::optional<Value> value = take_quoted(start, quote)) {
            value->length += start - value_at;
            return value;
        }
        return Value{node_line_value(without_line_end(line)), line.size()};
    }
    return Value{std::string(bare_value(without_line_end(line))), line.size()};
}

// The entry at `at_`: its kind, its assignment and its text.
Entry EntryReader::take_entry() {
    const std::string_view rest = text_.substr(at_);
    const std::string_view line = first_line(rest);
    Entry unparsable{.text = line, .first_line = 0, .kind = EntryKind::Unparsable, .assignment = {}};
    const std::string_view content = without_line_end(line);
    if (only_comment_left(content)) return {.text = line, .first_line = 0, .kind = EntryKind::Skipped, .assignment = {}};
    const std::optional<Name> name = take_name(content);
    if (!name) return unparsable;
    Entry entry{.text = line, .first_line = 0, .kind = EntryKind::Skipped, .assignment = {}};
    if (!name->alone) {
        std::optional<Value> value = take_value(at_ + name->value_at);
        if (!value) return unparsable;
        entry.text = rest.substr(0, name->value_at + value->length);
        entry.kind = EntryKind::Assignment;
        entry.assignment = {std::string(name->key), std::move(value->text)};
    }
    // The environment holds neither NUL nor text that is not UTF-8.
    if (!is_valid_utf8(entry.text) || entry.text.find('\0') != std::string_view::npos) return unparsable;
    return entry;
}

Entry EntryReader::next() {
    Entry entry = take_entry();
    entry.first_line = line_number_;
    line_number_ += count_line_ends(entry.text);
    at_ += entry.text.size();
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
    bool hash_after_space = false; // python-dotenv ends a bare value there
    bool single_quote = false;
    bool double_quote = false;
    bool double_backslash = false; // "\\": python-dotenv reads one in single quotes
    bool line_feed = false;
    bool carriage_return = false;
    bool tab = false;
    bool hidden_control = false;
    bool space_at_an_end = false;
    bool quote_first = false;           // a bare value would read as quoted
    bool plain_backslashes = true;      // each read as itself in double quotes, by all three
};

// A backslash at the start of `value` that all three read as itself in double
// quotes: one that starts no escape of python-dotenv (\\ \' \" \a \b \f \n \r
// \t \v), of Node's dotenv (\n \r) or of this grammar, and stands before a
// character written as it is.
bool is_plain_backslash(std::string_view value) {
    if (value.size() < 2) return false;
    static constexpr std::string_view ESCAPED = "\\'\"abfnrtv\n\r";
    if (ESCAPED.find(value[1]) != std::string_view::npos) return false;
    const std::optional<ControlEscape> escape = read_control_escape(value);
    return !escape || escape->control == 0;
}

Traits traits_of(std::string_view value) {
    Traits traits;
    std::optional<char32_t> first;
    char32_t last = 0;
    for (std::string_view rest = value; !rest.empty();) {
        const Utf8Char c = decode_utf8(rest);
        if (!first) first = c.scalar;
        traits.hash = traits.hash || c.scalar == '#';
        traits.hash_after_space = traits.hash_after_space || (c.scalar == '#' && is_any_space(last));
        traits.single_quote = traits.single_quote || c.scalar == '\'';
        traits.double_quote = traits.double_quote || c.scalar == '"';
        traits.line_feed = traits.line_feed || c.scalar == '\n';
        traits.carriage_return = traits.carriage_return || c.scalar == '\r';
        traits.tab = traits.tab || c.scalar == '\t';
        traits.hidden_control = traits.hidden_control || (is_hidden_control(c.scalar) && c.scalar != '\n' &&
                                                          c.scalar != '\r');
        traits.plain_backslashes = traits.plain_backslashes && (c.scalar != '\\' || is_plain_backslash(rest));
        last = c.scalar;
        rest.remove_prefix(std::max<std::size_t>(c.length, 1));
    }
    traits.double_backslash = value.find("\\\\") != std::string_view::npos;
    traits.space_at_an_end = first && (is_any_space(*first) || is_any_space(last));
    traits.quote_first = first && (*first == '\'' || *first == '"' || *first == '`');
    return traits;
}

// Bare, the value is the rest of the line as every reader takes it.
bool can_be_bare(std::string_view value, const Traits& traits) {
    return value.empty() || (!traits.hash && !traits.line_feed && !traits.carriage_return && !traits.tab &&
                             !traits.hidden_control && !traits.space_at_an_end && !traits.quote_first);
}

// In single quotes python-dotenv reads "\\" and "\'" as escapes, and reads on
// past a closing quote that follows a backslash; a raw carriage return is a
// line feed to Node's dotenv. The others read nothing as an escape.
bool can_be_single_quoted(std::string_view value, const Traits& traits, bool raw_line_feed) {
    return !traits.single_quote && !traits.double_backslash && !value.ends_with('\\') && !traits.carriage_return &&
           !traits.hidden_control && (raw_line_feed || !traits.line_feed);
}

// In double quotes the readers share only \n and \r, and backslashes that
// start no escape.
bool can_be_double_quoted(const Traits& traits) {
    return !traits.double_quote && traits.plain_backslashes && !traits.hidden_control;
}

// Where no form serves all three, a value that ends in a backslash is bare
// where python-dotenv and this grammar read it so: Node's dotenv ends it at
// its first "#", still on its own line.
bool can_be_bare_but_for_node(std::string_view value, const Traits& traits) {
    return value.ends_with('\\') && !traits.hash_after_space && !traits.line_feed && !traits.carriage_return &&
           !traits.hidden_control && !traits.space_at_an_end && !traits.quote_first;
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

} // namespace

void for_each_entry(std::string_view text, const std::function<bool(Entry&)>& use) {
    for (EntryReader reader(text); !reader.done();) {
        Entry entry = reader.next();
        if (!use(entry)) return;
    }
}

std::vector<Entry> split_entries(std::string_view text) {
    std::vector<Entry> entries;
    for_each_entry(text, [&](Entry& entry) {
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
    for_each_entry(text, [&](Entry& entry) {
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
    std::string quoted;
    quoted.reserve(value.size() + 8);
    // Single quotes over several lines only where double quotes, on one,
    // do not serve.
    const bool double_quoted = can_be_double_quoted(traits);
    if (can_be_single_quoted(value, traits, !double_quoted)) {
        quoted.append("'").append(value).append("'");
    } else if (double_quoted) {
        quoted += '"';
        append_with_line_escapes(quoted, value);
        quoted += '"';
    } else if (can_be_bare_but_for_node(value, traits)) {
        quoted = value;
    } else {
        quoted += '"';
        append_escaped(quoted, value);
        quoted += '"';
        // A closing quote after a backslash is one python-dotenv reads as
        // escaped, and it would read on into the next lines up to another
        // quote: this one, in a comment, ends its reading on this line.
        if (value.ends_with('\\')) quoted += " #\"";
    }
    return quoted;
}

} // namespace varnel::dotenv
