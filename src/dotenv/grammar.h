#pragma once

// The `.env` grammar, entry by entry. It reads every line that python-dotenv
// or Node's dotenv reads, as both read it where they agree; where they
// differ, the reader followed is noted. Lines end in LF, CRLF or a lone CR.
// Blanks are space, tab, VT, FF and the Unicode spaces both readers trim
// (U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000).
//   - blank lines, and lines whose first non-blank character is "#": skipped;
//   - a name alone, "NAME" or "export NAME" (a "#" comment may follow): sets
//     nothing and is skipped, as by both;
//   - NAME=VALUE, blanks allowed before the name and around the "="; NAME is
//     anything but "=", "#", blanks, line breaks and control characters, as
//     python-dotenv reads it (Node's dotenv reads only
//     letters, digits, "_", "." and "-"); python-dotenv's 'NAME' in single
//     quotes too;
//   - a leading "export " before the name, which is ignored; "export = 5"
//     sets export (Node's dotenv);
//   - "NAME: VALUE", a name of letters, digits, "_", "." and "-", a colon
//     and a blank (Node's dotenv);
//   - VALUE unquoted: the rest of the line, without the blanks around it; a
//     "#" after a blank starts a comment, so "NAME=   # note" is empty (as
//     Node's dotenv reads it); other "#"s (python-dotenv's choice, where Node
//     cuts the value), quotes inside, backticks around it (python-dotenv's
//     choice, where Node removes them), backslashes and "$" are kept as they
//     are;
//   - VALUE in single quotes: taken literally (Node's dotenv; python-dotenv
//     reads \\ and \' as escapes);
//   - VALUE in double quotes: \n, \r, \" and \\ stand for a line feed, a
//     carriage return, a quote and a backslash (\" and \\ as python-dotenv
//     reads them), \x01 to \x1f and \x7f for those control characters and
//     \u0080 to \u009f for the C1 ones (this grammar's own, which both
//     others keep as text); any other backslash is kept (\t too, as Node's
//     dotenv reads it);
//   - a quoted value may span lines, each raw line break read as a line feed;
//     it closes, as in Node's dotenv, at the first quote no backslash
//     escapes, or else at the last escaped one before it, read as a
//     backslash and the quote ("C:\dir\"), provided only blanks and a "#"
//     comment follow on that line;
//   - a quote that closes no value so (left open, or text after the closing
//     quote): the line as Node's dotenv reads it, up to its first "#", the
//     quotes around it removed (python-dotenv skips it).
// A UTF-8 byte-order mark at the start of the file is skipped. Within a file
// the last assignment of a name wins. The first entry that neither reader
// reads (a name followed by other text, no name before the "=", an unclosed
// quoted name) or that holds bytes that are not UTF-8 or a NUL ends the
// reading.

#include <cstddef>
#include <functional>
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

// The same entries handed to `use` one at a time, until it returns false, so
// that a caller keeps only what it needs of each.
void for_each_entry(std::string_view text, const std::function<bool(Entry&)>& use);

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
// quotes, in double quotes with \n and \r, or in single quotes over several
// lines; a value with a "#" is never bare. Where no form serves all three, one
// whose misreading stays on its own line: bare for a value that ends in a
// backslash where python-dotenv reads it so (Node's dotenv ends it at the
// "#"), or else double quotes with this grammar's escapes, which python-dotenv
// reads too but for the control escapes, followed by ` #"` when the value ends
// in a backslash. python-dotenv expands a "${NAME}" in every form. A tab is
// written as it is; other control characters never are. `value` must be UTF-8
// without NUL.
std::string quote_value(std::string_view value);

} // namespace varnel::dotenv
