#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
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
// - strings must be valid UTF-8;
// - arrays and objects nest at most MAX_NESTING deep (json_sax.h), and a
//   bounded array keeps at most its limit of elements.
// What the reader keeps is the records it fills; the document itself is
// never held as a tree.

enum class JsonKind : std::uint8_t { string, u32, u64, record, array };

struct JsonType;

struct JsonField {
    std::string_view name;
    const JsonType* type;
    // The field's storage inside a record; none: the value is checked, not kept.
    void* (*locate)(void* record) = nullptr;
};

struct JsonType {
    JsonKind kind;
    std::string_view name = {};             // a record's name, for error descriptions
    std::span<const JsonField> fields = {}; // record
    const JsonType* element = nullptr;      // array
    void* (*append)(void* array) = nullptr; // array: adds a default element and returns it
    void (*clear)(void* record) = nullptr;  // record: back to its default
    // array: how many elements are kept. Past them a longer array is refused,
    // before its elements cost more memory, or, when `check_beyond`, each
    // further element is checked and dropped.
    std::size_t max_kept = std::numeric_limits<std::size_t>::max();
    bool check_beyond = false;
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

// An array of at most `Limit` elements.
template <typename T, std::size_t Limit>
inline constexpr JsonType json_bounded_array{
    .kind = JsonKind::array,
    .element = &json_type<T>,
    .append = [](void* array) -> void* { return &static_cast<std::vector<T>*>(array)->emplace_back(); },
    .max_kept = Limit,
};

// An array of any length of which only the first `Count` elements are kept;
// the others are checked as T all the same.
template <typename T, std::size_t Count>
inline constexpr JsonType json_array_keeping_first{
    .kind = JsonKind::array,
    .element = &json_type<T>,
    .append = [](void* array) -> void* { return &static_cast<std::vector<T>*>(array)->emplace_back(); },
    .max_kept = Count,
    .check_beyond = true,
};

template <typename T>
inline constexpr JsonType json_type<std::vector<T>> = json_bounded_array<T, std::numeric_limits<std::size_t>::max()>;

namespace detail {
template <typename>
struct MemberOf;
template <typename Record, typename Value>
struct MemberOf<Value Record::*> {
    using record = Record;
    using value = Value;
};
} // namespace detail

// A field read into `Member`, as its C++ type says or as `type` says (a
// bounded array, say).
template <auto Member>
constexpr JsonField json_field(std::string_view name,
                               const JsonType* type = &json_type<typename detail::MemberOf<decltype(Member)>::value>) {
    using Record = typename detail::MemberOf<decltype(Member)>::record;
    return {
        .name = name,
        .type = type,
        .locate = [](void* record) -> void* { return &(static_cast<Record*>(record)->*Member); },
    };
}

// A field whose value is checked as a T and then dropped.
template <typename T>
constexpr JsonField json_checked_field(std::string_view name) {
    return {.name = name, .type = &json_type<T>};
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
