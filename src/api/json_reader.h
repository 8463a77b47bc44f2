#pragma once

// Reading a service's reply into Varnel's own records, strictly. Each record
// type of wire.h is declared to it once, as a JsonRecord in wire.cpp (the
// name of each field and the member it goes to), and read_json_strict<T>
// fills one from the reply's text or says where and why the text is not such
// a record. Only wire.cpp includes it; the rest of the program calls the
// readers wire.h declares.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/json_sax.h"
#include "core/error.h"

namespace varnel::api {

// A strict JSON reader driven by small schemas. Each record lists its fields
// (name, and the member the value goes to, or the type it is checked as);
// one reader applies the same rules to every record:
// - exactly one JSON value, followed by JSON whitespace only;
// - in an object, member names match exactly; an undeclared member is skipped
//   whatever its value; a declared member twice, missing or null fails;
// - a record may also be given as an array of its field values in declared
//   order, with exactly as many elements as fields;
// - unsigned fields take plain non-negative integers that fit (no minus
//   zero, fraction or exponent); strings only strings, arrays only arrays;
// - strings must be valid UTF-8;
// - arrays and objects nest at most MAX_NESTING deep (json_sax.h), and an
//   array keeps at most its limit of elements.
// What the reader keeps is the records it fills; the document itself is
// never held as a tree. Each record type gets a reader of its own type, so
// the values go straight into their members. (A schema erased to void* and
// one reader for all cost as much: bench_wire reads a 10,000-model list
// strictly in 10.0 ms this way against 9.7 to 12.1 ms that way, CPU time in
// the same runs.)

// How much of an array is kept. Past `max_kept` elements the array is refused,
// before its elements cost more memory, or, when `check_beyond`, each further
// element is checked and dropped.
struct JsonArrayLimit {
    std::size_t max_kept = std::numeric_limits<std::size_t>::max();
    bool check_beyond = false;
};

// A field read into `Member`; `Limit` is for a std::vector member.
template <auto Member, JsonArrayLimit Limit = JsonArrayLimit{}>
struct JsonField {
    std::string_view name;
};

template <auto Member, JsonArrayLimit Limit = JsonArrayLimit{}>
constexpr JsonField<Member, Limit> json_field(std::string_view name) {
    return {name};
}

// A field whose value is checked as a T and then dropped.
template <typename T>
struct JsonCheckedField {
    std::string_view name;
};

template <typename T>
constexpr JsonCheckedField<T> json_checked_field(std::string_view name) {
    return {name};
}

// Specialised for each record type T with
//   static constexpr std::string_view name = "T";
//   static constexpr std::tuple fields = {json_field<&T::a>("a"), ...};
template <typename T>
struct JsonRecord;

namespace json_detail {

// One SAX event as the readers see it.
struct Event {
    enum class Kind : std::uint8_t { scalar, string, number, start_object, start_array, key, end };
    Kind kind;
    std::string* text = nullptr; // string, key
    std::uint64_t number = 0;    // number: an unsigned integer
    std::string_view found = {}; // scalar: how errors name it ("null", "-1", "1.5")
};

// How errors name the value being read.
struct Where {
    enum class Kind : std::uint8_t { document, field, element };
    Kind kind = Kind::document;
    std::string_view name = {}; // field: its name; element: the array's field, none when empty
    [[nodiscard]] std::string describe() const;
};

// Where the reading is and how a refusal says so, shared by all readers.
class Context {
public:
    explicit Context(SaxPass& pass) : pass_(pass) {}

    // Records `message` with the place of the current token; always false.
    bool reject(std::string message);
    bool mismatch(const Where& where, std::string_view expected, const Event& event);
    // Where the current token ends in the text.
    [[nodiscard]] std::size_t token_end() const { return pass_.token_end(in_number); }

    bool in_number = false; // the lexer may have read one byte past the current token

private:
    SaxPass& pass_;
};

std::string backquoted(std::string_view name);

template <typename T, JsonArrayLimit Limit = JsonArrayLimit{}>
class Reader;

// A string, an unsigned integer: one event, the whole value.
template <typename T>
class ScalarReader {
public:
    bool start(Context& context, T* target, const Where& where, Event& event) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (event.kind != Event::Kind::string) return context.mismatch(where, "a string", event);
            if (target != nullptr) *target = std::move(*event.text);
        } else {
            constexpr bool narrow = std::is_same_v<T, std::uint32_t>;
            if (event.kind != Event::Kind::number) {
                return context.mismatch(
                    where, narrow ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer", event);
            }
            if (narrow && event.number > std::numeric_limits<std::uint32_t>::max()) {
                return context.reject("number " + std::to_string(event.number) + " too large for " +
                                      where.describe() + ", an unsigned 32-bit integer");
            }
            if (target != nullptr) *target = static_cast<T>(event.number);
        }
        return true;
    }
    bool on(Context&, Event&) { return true; } // never open
    [[nodiscard]] bool open() const { return false; }
};

template <JsonArrayLimit Limit>
class Reader<std::string, Limit> : public ScalarReader<std::string> {};
template <JsonArrayLimit Limit>
class Reader<std::uint32_t, Limit> : public ScalarReader<std::uint32_t> {};
template <JsonArrayLimit Limit>
class Reader<std::uint64_t, Limit> : public ScalarReader<std::uint64_t> {};

template <typename>
struct MemberOf;
template <typename Record, typename Value>
struct MemberOf<Value Record::*> {
    using value = Value;
};

// The reader of one field's value and where that value goes.
template <typename Field>
struct FieldTraits;
template <auto Member, JsonArrayLimit Limit>
struct FieldTraits<JsonField<Member, Limit>> {
    using Value = typename MemberOf<decltype(Member)>::value;
    using Reader = json_detail::Reader<Value, Limit>;
    template <typename Record>
    static Value* target(Record* record) {
        return record != nullptr ? &(record->*Member) : nullptr;
    }
};
template <typename T>
struct FieldTraits<JsonCheckedField<T>> {
    using Reader = json_detail::Reader<T>;
    template <typename Record>
    static T* target(Record*) {
        return nullptr;
    }
};

// An array: each element read by one reader, reused.
template <typename T, JsonArrayLimit Limit>
class Reader<std::vector<T>, Limit> {
public:
    bool start(Context& context, std::vector<T>* target, const Where& where, Event& event) {
        if (event.kind != Event::Kind::start_array) return context.mismatch(where, "an array", event);
        target_ = target;
        element_where_ = {Where::Kind::element, where.kind == Where::Kind::field ? where.name : std::string_view{}};
        count_ = 0;
        open_ = true;
        element_open_ = false;
        return true;
    }

    bool on(Context& context, Event& event) {
        if (element_open_) {
            const bool read = element_.on(context, event);
            element_open_ = element_.open();
            return read;
        }
        if (event.kind == Event::Kind::end) {
            open_ = false;
            return true;
        }
        const bool kept = count_++ < Limit.max_kept;
        if (!kept && !Limit.check_beyond) {
            const std::string_view array = element_where_.name;
            return context.reject("more than " + std::to_string(Limit.max_kept) + " elements in " +
                                  (array.empty() ? std::string("an array") : backquoted(array)));
        }
        T* element = kept && target_ != nullptr ? &target_->emplace_back() : nullptr;
        if (!element_.start(context, element, element_where_, event)) return false;
        element_open_ = element_.open();
        return true;
    }

    [[nodiscard]] bool open() const { return open_; }

private:
    std::vector<T>* target_ = nullptr;
    Where element_where_;
    std::size_t count_ = 0;
    bool open_ = false;
    Reader<T> element_;
    bool element_open_ = false;
};

// A record, in its object form or its array form.
template <typename T, JsonArrayLimit Limit>
class Reader {
    static constexpr auto& fields = JsonRecord<T>::fields;
    static constexpr std::size_t COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    static_assert(COUNT <= 64, "the reader keeps one bit per field");
    static constexpr auto names = std::apply([](const auto&... field) { return std::array{field.name...}; }, fields);
    static constexpr std::size_t NONE = COUNT; // no field: the value is skipped

    template <typename Field>
    using ReaderOf = typename FieldTraits<std::remove_cvref_t<Field>>::Reader;
    using Children = decltype(std::apply(
        [](const auto&... field) { return std::tuple<ReaderOf<decltype(field)>...>{}; }, fields));

public:
    bool start(Context& context, T* target, const Where& where, Event& event) {
        if (event.kind != Event::Kind::start_object && event.kind != Event::Kind::start_array) {
            return context.mismatch(where, "a " + std::string(JsonRecord<T>::name) + " object or array", event);
        }
        target_ = target;
        array_form_ = event.kind == Event::Kind::start_array;
        open_ = true;
        seen_ = 0;
        next_ = 0;
        pending_ = NONE;
        skip_depth_ = 0;
        active_ = NONE;
        return true;
    }

    bool on(Context& context, Event& event) {
        if (active_ != NONE) {
            return with_field(active_, [&](const auto&, auto& reader) {
                const bool read = reader.on(context, event);
                if (!reader.open()) active_ = NONE;
                return read;
            });
        }
        switch (event.kind) {
        case Event::Kind::key: return skip_depth_ > 0 || key(context, *event.text);
        case Event::Kind::end:
            if (skip_depth_ > 0) return --skip_depth_, true;
            return close(context);
        default: break;
        }
        const bool opens = event.kind == Event::Kind::start_object || event.kind == Event::Kind::start_array;
        if (skip_depth_ > 0) {
            if (opens) ++skip_depth_;
            return true;
        }
        std::size_t index = NONE;
        if (array_form_) {
            if (next_ == COUNT) {
                return context.reject("array form of " + std::string(JsonRecord<T>::name) + " with more than " +
                                      std::to_string(next_) + " elements");
            }
            index = next_++;
        } else {
            index = std::exchange(pending_, NONE);
        }
        if (index == NONE) {
            if (opens) skip_depth_ = 1;
            return true;
        }
        return with_field(index, [&](const auto& field, auto& reader) {
            using Traits = FieldTraits<std::remove_cvref_t<decltype(field)>>;
            const Where where{Where::Kind::field, field.name};
            if (!reader.start(context, Traits::target(target_), where, event)) return false;
            if (reader.open()) active_ = index;
            return true;
        });
    }

    [[nodiscard]] bool open() const { return open_; }

private:
    bool key(Context& context, const std::string& name) {
        std::size_t index = 0;
        while (index < COUNT && names[index] != name) ++index;
        pending_ = index;
        if (index == NONE) return true;
        const auto bit = std::uint64_t{1} << index;
        if (seen_ & bit) {
            return context.reject("duplicate field " + backquoted(name) + " in " +
                                  std::string(JsonRecord<T>::name));
        }
        seen_ |= bit;
        return true;
    }

    bool close(Context& context) {
        if (array_form_ && next_ != COUNT) {
            return context.reject("array form of " + std::string(JsonRecord<T>::name) + " with " +
                                  std::to_string(next_) + " elements, expected " + std::to_string(COUNT));
        }
        if (!array_form_) {
            for (std::size_t i = 0; i < COUNT; ++i) {
                if (!(seen_ & (std::uint64_t{1} << i))) {
                    return context.reject("missing field " + backquoted(names[i]) + " in " +
                                          std::string(JsonRecord<T>::name));
                }
            }
        }
        open_ = false;
        return true;
    }

    // Calls `visit` with the declaration and the reader of field `index`.
    template <typename Visit>
    bool with_field(std::size_t index, Visit visit) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool result = false;
            (void)((index == I ? (result = visit(std::get<I>(fields), std::get<I>(children_)), true) : false) || ...);
            return result;
        }(std::make_index_sequence<COUNT>{});
    }

    T* target_ = nullptr;
    bool array_form_ = false;
    bool open_ = false;
    std::uint64_t seen_ = 0;         // object form: one bit per field read
    std::size_t next_ = 0;           // array form: the next field's index
    std::size_t pending_ = NONE;     // object form: the field of the coming value
    std::size_t skip_depth_ = 0;     // nesting inside a skipped member's value
    std::size_t active_ = NONE;      // the field whose object or array is being read
    Children children_;
};

// nlohmann's SAX handler for a document read into a T.
template <typename T>
class Handler {
public:
    explicit Handler(SaxPass& pass) : pass_(pass), context_(pass) {}

    T take() && { return std::move(value_); }

    bool null() { return scalar("null"); }
    bool boolean(bool) { return scalar("a boolean"); }
    bool binary(nlohmann::json::binary_t&) { return scalar("binary data"); }
    bool number_integer(nlohmann::json::number_integer_t value) {
        // Only negative numbers arrive here. Unsigned negation keeps the
        // smallest int64 in range; 0 is how "-0" arrives.
        char text[24] = {'-'};
        const auto written = std::to_chars(text + 1, text + sizeof text, 0 - static_cast<std::uint64_t>(value));
        return in_number([&] { return scalar({text, written.ptr}); });
    }
    bool number_float(nlohmann::json::number_float_t, const nlohmann::json::string_t& text) {
        // The number as written, which a copy may have replaced.
        return in_number(
            [&] { return scalar(pass_.original().substr(context_.token_end() - text.size(), text.size())); });
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) {
        return in_number([&] { return dispatch({.kind = Event::Kind::number, .number = value}); });
    }
    bool string(nlohmann::json::string_t& value) { return dispatch({.kind = Event::Kind::string, .text = &value}); }
    bool key(nlohmann::json::string_t& name) { return dispatch({.kind = Event::Kind::key, .text = &name}); }
    bool start_object(std::size_t) { return nest() && dispatch({.kind = Event::Kind::start_object}); }
    bool start_array(std::size_t) { return nest() && dispatch({.kind = Event::Kind::start_array}); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool parse_error(std::size_t consumed, const std::string&, const nlohmann::json::exception& error) {
        return pass_.parse_error(consumed, error);
    }

private:
    bool dispatch(Event event) {
        if (started_) return root_.on(context_, event);
        started_ = true;
        return root_.start(context_, &value_, Where{}, event);
    }
    bool scalar(std::string_view found) { return dispatch({.kind = Event::Kind::scalar, .found = found}); }
    template <typename Read>
    bool in_number(Read read) {
        // The lexer reads one byte past a number to find its end; errors point at the number.
        context_.in_number = true;
        const bool read_well = read();
        context_.in_number = false;
        return read_well;
    }
    bool nest() { return pass_.open_nesting(); }
    bool end() {
        pass_.close_nesting();
        return dispatch({.kind = Event::Kind::end});
    }

    SaxPass& pass_;
    Context context_;
    T value_{};
    Reader<T> root_;
    bool started_ = false;
};

} // namespace json_detail

// Reads `json` as a T. The error says what was wrong and where (line and
// column).
template <typename T>
Result<T> read_json_strict(std::string_view json) {
    auto value = read_sax<json_detail::Handler<T>>(json);
    if (!value) return fail(std::move(value.error()));
    return std::move(*value);
}

} // namespace varnel::api
