#include "api/json_sax.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace varnel::api {

std::size_t SaxPass::token_end(bool number) const {
    std::size_t end = consumed();
    // A number ends with a digit: any other byte last read is the one past it.
    const char last = end > 0 ? text_[end - 1] : '0';
    if (number && (last < '0' || last > '9')) --end;
    return end;
}

bool SaxPass::open_nesting() {
    if (depth_ < MAX_NESTING) return ++depth_, true;
    return reject("nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
}

bool SaxPass::reject(std::string message, std::size_t consumed) {
    error_ = std::move(message) + location(text_, consumed);
    return false;
}

bool SaxPass::parse_error(std::size_t consumed, const nlohmann::json::exception& error) {
    constexpr int NUMBER_OVERFLOW_ID = 406;
    number_overflow_ = error.id == NUMBER_OVERFLOW_ID;
    error_ = describe_json_error(error);
    if (number_overflow_) error_ += location(text_, consumed); // the only one that does not say where
    return false;
}

namespace sax_detail {
namespace {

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

// The copy has each such number outside strings replaced by 1e308 written to
// the same length ("1e0308" for six bytes), keeping every other byte in its
// place, so that the places of errors stay true.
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

std::optional<std::string> refused_before_reading(std::string_view json) {
    // JSON text has no byte-order mark, and a body's own was removed when it
    // was decoded; nlohmann's lexer would skip one.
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

} // namespace sax_detail
} // namespace varnel::api
