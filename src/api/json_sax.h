#pragma once

// How Varnel reads JSON: a SAX handler driven over nlohmann's lexer and
// parser, which build no document tree, by one driver that both readers of
// replies call, the strict reader of records (json_reader.h) and the lenient
// model listing (model_list.h). So what counts as JSON text, the limits on
// it, its refusals and their wording are written once, here.
//
// A reader writes a handler: nlohmann's SAX events (null, boolean, the three
// numbers, string, key, start_object ... end_array), a constructor from the
// SaxPass it reads in (and any arguments of its own), parse_error passed on
// to SaxPass::parse_error, and `take() &&`, which gives what it kept once the
// text has been read. A handler refuses the text with SaxPass::reject, which
// says where, and counts its arrays and objects with SaxPass::open_nesting
// and close_nesting, which refuse nesting deeper than MAX_NESTING.
// read_sax<Handler>(json, arguments...) then refuses what is never read (a
// byte-order mark, a string longer than MAX_STRING_BYTES), drives a handler
// over the text, again over a copy when nlohmann stopped at a number beyond a
// double, refuses a NUL byte after the value, and answers what the handler
// took or the first error, with its line and column.

#include <algorithm>
#include <cstddef>
#include <expected>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// One reading of a text by one handler: the text, how far the lexer got in
// it, and the first error.
class SaxPass {
public:
    // `text` is what nlohmann reads: `original`, or a copy of it with the
    // same layout.
    SaxPass(std::string_view text, std::string_view original)
        : text_(text), original_(original), furthest_(text.data()) {}
    SaxPass(const SaxPass&) = delete;
    SaxPass& operator=(const SaxPass&) = delete;

    [[nodiscard]] std::string_view text() const { return text_; }
    // The document as it was given, in which a handler finds a number as written.
    [[nodiscard]] std::string_view original() const { return original_; }
    // How many bytes the lexer has read.
    [[nodiscard]] std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - text_.data()); }
    // Where the token just read ends: the lexer reads one byte past a number
    // to find its end.
    [[nodiscard]] std::size_t token_end(bool number) const;

    // Records `message` with the place of the byte just read when `consumed`
    // bytes are; always false, as a handler's event answers to stop.
    bool reject(std::string message, std::size_t consumed);
    bool reject(std::string message) { return reject(std::move(message), consumed()); }
    // One array or object more: false, refused, beyond MAX_NESTING; and one less.
    bool open_nesting();
    void close_nesting() { --depth_; }
    // The arrays and objects open: the top-level value's members are at depth 1.
    [[nodiscard]] std::size_t depth() const { return depth_; }
    // nlohmann's own error, which its handler passes on.
    bool parse_error(std::size_t consumed, const nlohmann::json::exception& error);

    [[nodiscard]] const std::string& error() const { return error_; }
    // nlohmann stopped at a number beyond the range of a double.
    [[nodiscard]] bool number_overflow() const { return number_overflow_; }

    [[nodiscard]] TrackedIterator begin() { return {text_.data(), &furthest_}; }
    [[nodiscard]] TrackedIterator end() { return {text_.data() + text_.size(), &furthest_}; }

private:
    std::string_view text_;
    std::string_view original_;
    const char* furthest_;
    std::string error_;
    bool number_overflow_ = false;
    std::size_t depth_ = 0;
};

namespace sax_detail {

// What is refused before reading: a byte-order mark, a string longer than
// MAX_STRING_BYTES; and after it, a NUL byte, which nlohmann takes for the end.
std::optional<std::string> refused_before_reading(std::string_view json);
std::optional<std::string> refused_after_reading(std::string_view json);

// `json` with each number beyond the range of a double replaced by one in it,
// written to the same length: nlohmann refuses those even where they are
// skipped, which JSON allows.
std::string with_finite_numbers(std::string_view json);

struct Failure {
    std::string error;
    bool number_overflow = false;
};

template <typename Handler>
using Taken = decltype(std::declval<Handler&&>().take());

template <typename Handler, typename... Arguments>
std::expected<Taken<Handler>, Failure> read_once(std::string_view text, std::string_view original,
                                                 const Arguments&... arguments) {
    try {
        SaxPass pass(text, original);
        Handler handler(pass, arguments...);
        if (nlohmann::json::sax_parse(pass.begin(), pass.end(), &handler, nlohmann::json::input_format_t::json,
                                      /*strict=*/true)) {
            return std::move(handler).take();
        }
        return std::unexpected(Failure{pass.error(), pass.number_overflow()});
    } catch (const nlohmann::json::exception& exception) {
        return std::unexpected(Failure{describe_json_error(exception)});
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure{"out of memory"});
    }
}

} // namespace sax_detail

// Reads `json` with a Handler made of a SaxPass and `arguments`: what its
// take() gives, or why the text was refused, with the place.
template <typename Handler, typename... Arguments>
std::expected<sax_detail::Taken<Handler>, std::string> read_sax(std::string_view json, const Arguments&... arguments) {
    if (auto refused = sax_detail::refused_before_reading(json)) return std::unexpected(std::move(*refused));
    auto read = sax_detail::read_once<Handler>(json, json, arguments...);
    if (!read && read.error().number_overflow) {
        const std::string finite = sax_detail::with_finite_numbers(json);
        read = sax_detail::read_once<Handler>(finite, json, arguments...);
    }
    if (!read) return std::unexpected(std::move(read.error().error));
    if (auto refused = sax_detail::refused_after_reading(json)) return std::unexpected(std::move(*refused));
    return std::move(*read);
}

} // namespace varnel::api
