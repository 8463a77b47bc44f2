/*
 * Words the strict reader's refusals: how the value being read is named, how the value found in
 * its place is named, and where the refusal points.
 */
#include "api/json_reader.h"

namespace varnel::api::json_detail {
namespace {

std::string found_text(const Event& event) {
    switch (event.kind) {
    case Event::Kind::string: return "a string";
    case Event::Kind::number: return std::to_string(event.number);
    case Event::Kind::start_object: return "an object";
    case Event::Kind::start_array: return "an array";
    // Scalars, and any kind not listed, name themselves by their `found` text, such as "null" or
    // "1.5".
    default: return std::string(event.found);
    }
}

} // namespace

std::string Where::describe() const {
    switch (kind) {
    case Kind::document: return "the document";
    case Kind::field: return backquoted(name);
    case Kind::element: return "an element of " + (name.empty() ? std::string("an array") : backquoted(name));
    }
    // Reached only when `kind` holds a value outside its enumeration.
    return {};
}

std::string backquoted(std::string_view name) {
    std::string text(1, '`');
    text += name;
    return text += '`';
}

// token_end, not the consumed count, so a refusal at a number points at the number and not at the
// byte the lexer read past it.
bool Context::reject(std::string message) { return pass_.reject(std::move(message), token_end()); }

bool Context::mismatch(const Where& where, std::string_view expected, const Event& event) {
    return reject("invalid type for " + where.describe() + ": expected " + std::string(expected) + ", found " +
                  found_text(event));
}

} // namespace varnel::api::json_detail
