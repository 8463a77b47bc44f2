#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnel::api {

// A strict JSON reader driven by small schemas. Each record lists its fields
// (name, JSON type, where the value goes); one reader applies the same rules
// to every record:
// - exactly one JSON value, followed by JSON whitespace only;
// - in an object, member names match exactly; an undeclared member is skipped
//   whatever its value; a declared member twice, missing or null fails;
// - a record may also be given as an array of its field values in declared
//   order, with exactly as many elements as fields;
// - unsigned fields take plain non-negative integers that fit (no minus
//   zero, fraction or exponent); strings only strings, arrays only arrays;
// - strings must be valid UTF-8.

enum class JsonKind : std::uint8_t { string, u32, u64, record, array };

struct JsonType;

struct JsonField {
    std::string_view name;
    const JsonType* type;
    void* (*locate)(void* record); // the field's storage inside a record
};

struct JsonType {
    JsonKind kind;
    std::string_view name = {};             // a record's name, for error descriptions
    std::span<const JsonField> fields = {}; // record
    const JsonType* element = nullptr;      // array
    void* (*append)(void* array) = nullptr; // array: adds a default element and returns it
    void (*clear)(void* record) = nullptr;  // record: back to its default
};

// Specialised for each record type T with
//   static constexpr std::string_view name = "T";
//   static constexpr JsonField fields[] = {json_field<&T::a>("a"), ...};
template <typename T>
struct JsonRecord;

template <typename T>
constexpr JsonType json_record_type() {
    static_assert(std::size(JsonRecord<T>::fields) <= 64, "the reader keeps one bit per field");
    return {
        .kind = JsonKind::record,
        .name = JsonRecord<T>::name,
        .fields = JsonRecord<T>::fields,
        .clear = [](void* record) { *static_cast<T*>(record) = T{}; },
    };
}

template <typename T>
inline constexpr JsonType json_type = json_record_type<T>();

template <>
inline constexpr JsonType json_type<std::string>{.kind = JsonKind::string};
template <>
inline constexpr JsonType json_type<std::uint32_t>{.kind = JsonKind::u32};
template <>
inline constexpr JsonType json_type<std::uint64_t>{.kind = JsonKind::u64};

template <typename T>
inline constexpr JsonType json_type<std::vector<T>>{
    .kind = JsonKind::array,
    .element = &json_type<T>,
    .append = [](void* array) -> void* { return &static_cast<std::vector<T>*>(array)->emplace_back(); },
};

namespace detail {
template <typename>
struct MemberOf;
template <typename Record, typename Value>
struct MemberOf<Value Record::*> {
    using record = Record;
    using value = Value;
};
} // namespace detail

template <auto Member>
constexpr JsonField json_field(std::string_view name) {
    using Traits = detail::MemberOf<decltype(Member)>;
    return {
        .name = name,
        .type = &json_type<typename Traits::value>,
        .locate = [](void* record) -> void* { return &(static_cast<typename Traits::record*>(record)->*Member); },
    };
}

// Reads `json` into `*out`, an object of the C++ type that `type` describes.
// On failure `*out` is partly filled and the error says what was wrong and
// where (line and column).
Result<void> read_json_strict(std::string_view json, const JsonType& type, void* out);

template <typename T>
Result<T> read_json_strict(std::string_view json) {
    T value{};
    auto read = read_json_strict(json, json_type<T>, &value);
    if (!read) return std::unexpected(std::move(read.error()));
    return value;
}

} // namespace varnel::api
