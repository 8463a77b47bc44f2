#pragma once

// The `.env` grammar, line by line (LF or CRLF endings):
//   - blank lines, and lines whose first non-blank character is "#": skipped;
//   - KEY=VALUE, where KEY is [A-Za-z_][A-Za-z0-9_.]*; spaces and tabs may
//     stand before the key and on either side of the "=";
//   - a leading "export " before the key, which is ignored;
//   - VALUE unquoted: the rest of the line, without the blanks around it; a
//     "#" with a space or tab before it starts a comment; other "#"s, quotes
//     inside and "$" are kept as they are;
//   - VALUE in single quotes: taken literally, up to the next single quote;
//   - VALUE in double quotes: \n, \r, \" and \\ stand for a line feed, a
//     carriage return, a quote and a backslash, and \x01 to \x1f and \x7f for
//     those control characters; any other backslash is kept;
//   - after a quoted value only blanks and a "#" comment may follow.
// A UTF-8 byte-order mark at the start of the file is skipped. The first line
// that does not fit (no "=", a bad key, an unclosed quote, bytes that are not
// UTF-8, a NUL) ends the reading.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::dotenv {

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct Assignment {
    std::string key;
    std::string value;

    friend bool operator==(const Assignment&, const Assignment&) = default;
};

enum class LineKind : unsigned char { Skipped, Assignment, Unparsable };

struct ParsedLine {
    LineKind kind = LineKind::Skipped;
    Assignment assignment; // for LineKind::Assignment
};

// One line, without its line feed (a carriage return before it is allowed).
ParsedLine parse_line(std::string_view line);

// The key of a "[export ]KEY =" line, whatever follows the "=".
std::optional<std::string_view> key_of(std::string_view line);

// A line without its line feed and the carriage return of a CRLF ending.
std::string_view without_line_end(std::string_view line);

// The lines of `text`, each with its own line feed when it has one.
std::vector<std::string_view> split_lines(std::string_view text);

struct ParsedText {
    std::vector<Assignment> assignments; // in file order, up to the first unparsable line
    std::optional<std::size_t> unparsable_line; // 1-based
};

// The whole file as the loader reads it, without touching the environment.
ParsedText parse_text(std::string_view text);

// `value` as written after "KEY=": as it is when it reads back unchanged,
// otherwise in double quotes with escapes. `value` must be UTF-8 without NUL.
std::string quote_value(std::string_view value);

} // namespace varnel::dotenv
