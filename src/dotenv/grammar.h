#pragma once

// The `.env` grammar, entry by entry (LF or CRLF line endings). It reads
// what python-dotenv and Node's dotenv both read the same way; where those
// two differ, the choice is noted.
//   - blank lines, and lines whose first non-blank character is "#": skipped;
//   - a name alone, "NAME" or "export NAME" (a "#" comment may follow): sets
//     nothing and is skipped, as by both;
//   - NAME=VALUE, where NAME is [A-Za-z0-9_.-]+; spaces and tabs may stand
//     before the name and on either side of the "=";
//   - a leading "export " before the name, which is ignored;
//   - VALUE unquoted: the rest of the line, without the blanks around it; a
//     "#" with a space or tab before it starts a comment, so "NAME=   # note"
//     is empty (as Node's dotenv reads it); other "#"s (python-dotenv's
//     choice, where Node cuts the value), quotes inside, backslashes and "$"
//     are kept as they are;
//   - VALUE in single quotes: taken literally, up to the next single quote;
//   - VALUE in double quotes: \n, \r, \" and \\ stand for a line feed, a
//     carriage return, a quote and a backslash, \x01 to \x1f and \x7f for
//     those control characters and \u0080 to \u009f for the C1 ones; any
//     other backslash is kept;
//   - a quoted value may span lines; a CRLF inside it reads as a line feed;
//   - after a quoted value only blanks and a "#" comment may follow.
// A UTF-8 byte-order mark at the start of the file is skipped. Within a file
// the last assignment of a name wins. The first entry that does not fit (no
// "=" after the name, a bad name, an unclosed quote, bytes that are not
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

enum class EntryKind : unsigned char { Skipped, Assignment, Unparsable };

// One entry of a file: a line, or the lines a quoted value spans.
struct Entry {
    std::string_view text; // its lines, each with its line feed when it has one
    std::size_t first_line = 0; // 1-based
    EntryKind kind = EntryKind::Skipped;
    Assignment assignment; // for EntryKind::Assignment
};

// The entries of `text` (without a byte-order mark), in order and covering it
// whole. An unparsable entry is one line; reading goes on after it, for the
// callers that keep every line.
std::vector<Entry> split_entries(std::string_view text);

// The name of a "[export ]NAME =" line, whatever follows the "=".
std::optional<std::string_view> key_of(std::string_view line);

struct ParsedText {
    std::vector<Assignment> assignments; // in file order, up to the first unparsable entry
    std::optional<std::size_t> unparsable_line; // 1-based
};

// The whole file as the loader reads it, without touching the environment.
ParsedText parse_text(std::string_view text);

// `value` as written after "NAME=", in the plainest form that python-dotenv,
// Node's dotenv and this grammar all read back as `value`: bare, in single
// quotes or in double quotes; a value with a "#" is never bare. Where no
// form serves all three, in double quotes with this grammar's escapes, which
// read back exactly here; python-dotenv expands a "${NAME}" in every form. A tab is written as it is; other control
// characters never are. `value` must be UTF-8 without NUL.
std::string quote_value(std::string_view value);

} // namespace varnel::dotenv
