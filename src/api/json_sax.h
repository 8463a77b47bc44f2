#pragma once

// What the strict and the lenient reader share: both are SAX handlers over
// nlohmann's lexer and parser, which build no document tree.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace varnel::api {

// The deepest nesting of arrays and objects either reader follows; deeper is
// refused. No reply nests anywhere near this deep; the limit only makes sure
// that what a level costs can never add up.
inline constexpr std::size_t MAX_NESTING = 1'000'000;

// The longest string either reader takes, in bytes as written between its
// quotes. No reply holds one anywhere near this long (a chat reply is a few
// thousand tokens), and nlohmann's lexer holds a string twice while it reads
// it, and quotes the whole of an unclosed one in its error.
inline constexpr std::size_t MAX_STRING_BYTES = std::size_t{8} << 20;

// Where the first string of `text` longer than `limit` bytes starts (its
// opening quote), if there is one. Quotes pair as in JSON: from one outside
// a string to the next that no reverse solidus escapes; an unclosed string
// runs to the end of the text.
inline std::optional<std::size_t> find_long_string(std::string_view text, std::size_t limit = MAX_STRING_BYTES) {
    for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
        const std::size_t open = i++;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        i = std::min(i, text.size());
        if (i - open - 1 > limit) return open;
    }
    return std::nullopt;
}

// nlohmann's lexer reads through this iterator, which leaves behind how far
// the reading got, so that a rule broken by the document can be located.
struct TrackedIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at;
    const char** furthest;

    reference operator*() const { return *at; }
    TrackedIterator& operator++() {
        *furthest = ++at;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return at == other.at; }
};

// The line and column of the byte just read when `consumed` bytes are, both
// counted from 1.
struct TextPosition {
    std::size_t line;
    std::size_t column;
};

inline TextPosition position_in(std::string_view text, std::size_t consumed) {
    const std::string_view read = text.substr(0, consumed);
    const std::size_t line_start = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
    return {1 + static_cast<std::size_t>(std::ranges::count(read, '\n')), consumed - line_start};
}

// " at line 2 column 7": where a reader refused the text, for the byte just
// read when `consumed` bytes are. Both readers word their own refusals so;
// nlohmann's errors keep their "parse error at line 2, column 7: ".
inline std::string location(std::string_view text, std::size_t consumed) {
    const TextPosition at = position_in(text, consumed);
    return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

// nlohmann's description without its "[json.exception.parse_error.101] " tag:
// "parse error at line 1, column 1: syntax error while parsing value - ...".
inline std::string describe_json_error(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const std::size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

} // namespace varnel::api
