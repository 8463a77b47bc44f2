#include "api/json_reader.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace varnel::api::json_detail {
namespace {

std::string found_text(const Event& event) {
    switch (event.kind) {
    case Event::Kind::string: return "a string";
    case Event::Kind::number: return std::to_string(event.number);
    case Event::Kind::start_object: return "an object";
    case Event::Kind::start_array: return "an array";
    default: return std::string(event.found);
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    const auto next_is = [&](std::string_view chars) { return i < text.size() && chars.find(text[i]) != chars.npos; };
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i > from;
    };
    if (next_is("-")) ++i;
    if (next_is("0")) {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (next_is(".")) {
        ++i;
        if (!digits()) return false;
    }
    if (next_is("eE")) {
        ++i;
        if (next_is("+-")) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

} // namespace

// nlohmann refuses a number beyond the range of a double even where the
// value is skipped, which JSON allows. The copy has each such number outside
// strings replaced by 1e308 written to the same length ("1e0308" for six
// bytes), keeping every other byte in its place.
std::string with_finite_numbers(std::string_view json) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    std::string copy(json);
    std::size_t i = 0;
    while (i < copy.size()) {
        if (copy[i] == '"') {
            for (++i; i < copy.size() && copy[i] != '"'; ++i) {
                if (copy[i] == '\\') ++i;
            }
            ++i;
        } else if (copy[i] == '-' || is_digit(copy[i])) {
            const std::size_t start = i;
            while (i < copy.size() && is_number_char(copy[i])) ++i;
            const std::string number = copy.substr(start, i - start);
            // The shortest number beyond a double, 1e309, has five bytes.
            if (number.size() >= 5 && is_json_number(number) &&
                !std::isfinite(strtod_l(number.c_str(), nullptr, c_locale))) {
                copy.replace(start, number.size(), "1e" + std::string(number.size() - 5, '0') + "308");
            }
        } else {
            ++i;
        }
    }
    return copy;
}

std::string Where::describe() const {
    switch (kind) {
    case Kind::document: return "the document";
    case Kind::field: return backquoted(name);
    case Kind::element: return "an element of " + (name.empty() ? std::string("an array") : backquoted(name));
    }
    return {};
}

std::string backquoted(std::string_view name) {
    std::string text(1, '`');
    text += name;
    return text += '`';
}

std::size_t Context::token_end() const {
    auto consumed = static_cast<std::size_t>(furthest_ - text_.data());
    // A number ends with a digit: any other byte last read is the one past it.
    const auto last = consumed > 0 ? text_[consumed - 1] : '0';
    if (in_number && (last < '0' || last > '9')) --consumed;
    return consumed;
}

bool Context::reject(std::string message) {
    error_ = std::move(message) + location(text_, token_end());
    return false;
}

bool Context::mismatch(const Where& where, std::string_view expected, const Event& event) {
    return reject("invalid type for " + where.describe() + ": expected " + std::string(expected) + ", found " +
                  found_text(event));
}

std::string describe_parse_error(std::string_view text, std::size_t consumed, const nlohmann::json::exception& error,
                                 bool& number_overflow) {
    constexpr int NUMBER_OVERFLOW_ID = 406;
    number_overflow = error.id == NUMBER_OVERFLOW_ID;
    std::string description = describe_json_error(error);
    if (number_overflow) description += location(text, consumed); // the only one that does not say where
    return description;
}

std::optional<std::string> refused_before_reading(std::string_view json) {
    // JSON text has no byte-order mark; nlohmann's lexer would skip one.
    if (json.starts_with("\xEF\xBB\xBF")) return "byte-order mark before the value at line 1 column 1";
    if (const auto at = find_long_string(json)) {
        return "string longer than " + std::to_string(MAX_STRING_BYTES) + " bytes" + location(json, *at + 1);
    }
    return std::nullopt;
}

std::optional<std::string> refused_after_reading(std::string_view json) {
    // nlohmann's lexer takes a NUL byte for the end of the input. JSON allows
    // none outside strings and a raw one inside is already refused, so any
    // NUL left here is text after the value.
    if (const auto nul = json.find('\0'); nul != std::string_view::npos) {
        return "unexpected NUL byte after the value" + location(json, nul + 1);
    }
    return std::nullopt;
}

} // namespace varnel::api::json_detail
