#include "api/json_reader.h"

#include "api/json_sax.h"

#include <algorithm>
#include <cassert>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>

namespace varnel::api {
namespace {

using Json = nlohmann::json;

// " at line 2 column 7", for the byte just read when `consumed` bytes are.
std::string location(std::string_view json, std::size_t consumed) {
    const TextPosition at = position_in(json, consumed);
    return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

std::string expected_text(const JsonType& type) {
    switch (type.kind) {
    case JsonKind::string: return "a string";
    case JsonKind::u32: return "an unsigned 32-bit integer";
    case JsonKind::u64: return "an unsigned 64-bit integer";
    case JsonKind::array: return "an array";
    case JsonKind::record: return "a " + std::string(type.name) + " object or array";
    }
    return {};
}

std::string negative_text(std::int64_t value) {
    // Unsigned negation keeps the smallest int64 in range; 0 is how "-0" arrives.
    return "-" + std::to_string(0 - static_cast<std::uint64_t>(value));
}

// The SAX handler: a stack of frames, one per record or array being read.
class StrictHandler {
public:
    // `text` is what nlohmann reads: `original` or a copy of it with the same layout.
    StrictHandler(std::string_view text, std::string_view original, const char* const& furthest,
                  const JsonType& root, void* out)
        : text_(text), original_(original), furthest_(furthest), root_(root), out_(out) {}

    const std::string& error() const { return error_; }
    bool number_overflow() const { return number_overflow_; }

    bool null() { return scalar([] { return std::string("null"); }); }
    bool boolean(bool) { return scalar([] { return std::string("a boolean"); }); }
    bool binary(Json::binary_t&) { return scalar([] { return std::string("binary data"); }); }

    bool number_integer(Json::number_integer_t value) {
        return after_number([&] { return scalar([=] { return negative_text(value); }); });
    }
    bool number_float(Json::number_float_t, const Json::string_t& text) {
        // The number as written, which a copy may have replaced.
        const auto as_written = [&] { return std::string(original_.substr(token_end() - text.size(), text.size())); };
        return after_number([&] { return scalar(as_written); });
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return after_number([&] { return unsigned_value(value); });
    }

    bool string(Json::string_t& value) {
        if (skip_depth_ > 0) return true;
        Slot slot;
        if (!next_slot(slot)) return false;
        if (slot.type == nullptr) return true;
        if (slot.type->kind != JsonKind::string) return mismatch(slot, "a string");
        if (slot.target != nullptr) *static_cast<std::string*>(slot.target) = std::move(value);
        return true;
    }

    bool start_object(std::size_t) {
        if (!nest()) return false;
        if (skip_depth_ > 0) return ++skip_depth_, true;
        Slot slot;
        if (!next_slot(slot)) return false;
        if (slot.type == nullptr) return skip_depth_ = 1, true;
        if (slot.type->kind != JsonKind::record) return mismatch(slot, "an object");
        frames_.push_back({.type = slot.type, .target = slot.target, .field = slot.field});
        return true;
    }

    bool key(Json::string_t& name) {
        if (skip_depth_ > 0) return true;
        Frame& frame = frames_.back();
        assert(frame.type->kind == JsonKind::record && !frame.array_form);
        const auto fields = frame.type->fields;
        const auto found = std::ranges::find(fields, std::string_view(name), &JsonField::name);
        if (found == fields.end()) {
            frame.pending = nullptr;
            return true;
        }
        const auto bit = std::uint64_t{1} << (found - fields.begin());
        if (frame.seen & bit) return reject("duplicate field " + quoted(name) + " in " + std::string(frame.type->name));
        frame.seen |= bit;
        frame.pending = &*found;
        return true;
    }

    bool end_object() {
        if (skip_depth_ > 0) return --skip_depth_, true;
        const Frame& frame = frames_.back();
        const auto fields = frame.type->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!(frame.seen & (std::uint64_t{1} << i))) {
                return reject("missing field " + quoted(fields[i].name) + " in " + std::string(frame.type->name));
            }
        }
        frames_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        if (!nest()) return false;
        if (skip_depth_ > 0) return ++skip_depth_, true;
        Slot slot;
        if (!next_slot(slot)) return false;
        if (slot.type == nullptr) return skip_depth_ = 1, true;
        if (slot.type->kind != JsonKind::record && slot.type->kind != JsonKind::array) {
            return mismatch(slot, "an array");
        }
        frames_.push_back({.type = slot.type,
                           .target = slot.target,
                           .field = slot.field,
                           .array_form = slot.type->kind == JsonKind::record});
        return true;
    }

    bool end_array() {
        if (skip_depth_ > 0) return --skip_depth_, true;
        const Frame& frame = frames_.back();
        if (frame.array_form && frame.next != frame.type->fields.size()) {
            return reject("array form of " + std::string(frame.type->name) + " with " + std::to_string(frame.next) +
                          " elements, expected " + std::to_string(frame.type->fields.size()));
        }
        frames_.pop_back();
        return true;
    }

    bool parse_error(std::size_t consumed, const std::string&, const Json::exception& error) {
        error_ = describe_json_error(error);
        number_overflow_ = error.id == number_overflow_id;
        if (number_overflow_) error_ += location(text_, consumed); // the only one that does not say where
        return false;
    }

private:
    static constexpr int number_overflow_id = 406;

    struct Frame {
        const JsonType* type; // a record or an array
        void* target;
        const JsonField* field;             // the field holding it; none: the document or an array element
        bool array_form = false;            // a record given as the array of its field values
        std::size_t next = 0;               // array form: the next field's index; array: elements so far
        std::uint64_t seen = 0;             // object form: one bit per field read
        const JsonField* pending = nullptr; // object form: the field of the coming value; none: skip it
    };

    // Where the next value goes; a null type means it is skipped.
    struct Slot {
        const JsonType* type = nullptr;
        void* target = nullptr;
        const JsonField* field = nullptr;
    };

    bool next_slot(Slot& slot) {
        if (frames_.empty()) {
            slot = {&root_, out_, nullptr};
            return true;
        }
        Frame& frame = frames_.back();
        if (frame.type->kind == JsonKind::array) {
            const JsonType& array = *frame.type;
            const bool kept = frame.next++ < array.max_kept;
            if (!kept && !array.check_beyond) {
                return reject("more than " + std::to_string(array.max_kept) + " elements in " +
                              (frame.field != nullptr ? quoted(frame.field->name) : std::string("an array")));
            }
            slot = {array.element, kept && frame.target != nullptr ? array.append(frame.target) : nullptr, nullptr};
            return true;
        }
        const JsonField* field = nullptr;
        if (frame.array_form) {
            if (frame.next == frame.type->fields.size()) {
                return reject("array form of " + std::string(frame.type->name) + " with more than " +
                              std::to_string(frame.next) + " elements");
            }
            field = &frame.type->fields[frame.next++];
        } else {
            field = std::exchange(frame.pending, nullptr);
            if (field == nullptr) return true;
        }
        // A field without storage, or inside a value not kept, is checked only.
        const bool kept = field->locate != nullptr && frame.target != nullptr;
        slot = {field->type, kept ? field->locate(frame.target) : nullptr, field};
        return true;
    }

    bool unsigned_value(std::uint64_t value) {
        if (skip_depth_ > 0) return true;
        Slot slot;
        if (!next_slot(slot)) return false;
        if (slot.type == nullptr) return true;
        switch (slot.type->kind) {
        case JsonKind::u32:
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                return reject("number " + std::to_string(value) + " too large for " + where(slot) +
                              ", an unsigned 32-bit integer");
            }
            if (slot.target != nullptr) *static_cast<std::uint32_t*>(slot.target) = static_cast<std::uint32_t>(value);
            return true;
        case JsonKind::u64:
            if (slot.target != nullptr) *static_cast<std::uint64_t*>(slot.target) = value;
            return true;
        default: return mismatch(slot, std::to_string(value));
        }
    }

    // One level deeper; refused beyond the nesting limit.
    bool nest() {
        if (frames_.size() + skip_depth_ < MAX_NESTING) return true;
        return reject("nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
    }

    // The lexer reads one byte past a number to find its end; errors point at the number.
    template <typename Read>
    bool after_number(Read read) {
        in_number_ = true;
        const bool read_well = read();
        in_number_ = false;
        return read_well;
    }

    // A value that no declared field accepts: fine only where it is skipped.
    template <typename Describe>
    bool scalar(Describe found) {
        if (skip_depth_ > 0) return true;
        Slot slot;
        if (!next_slot(slot)) return false;
        return slot.type == nullptr || mismatch(slot, found());
    }

    // How errors name the value of `slot`, taken before any frame is pushed for it.
    std::string where(const Slot& slot) const {
        if (slot.field != nullptr) return quoted(slot.field->name);
        if (frames_.empty()) return "the document";
        const JsonField* array = frames_.back().field;
        return "an element of " + (array != nullptr ? quoted(array->name) : std::string("an array"));
    }

    static std::string quoted(std::string_view name) {
        std::string text(1, '`');
        text += name;
        return text += '`';
    }

    bool mismatch(const Slot& slot, const std::string& found) {
        return reject("invalid type for " + where(slot) + ": expected " + expected_text(*slot.type) + ", found " +
                      found);
    }

    // Where the current token ends in the text.
    std::size_t token_end() const {
        auto consumed = static_cast<std::size_t>(furthest_ - text_.data());
        // A number ends with a digit: any other byte last read is the one past it.
        const auto last = consumed > 0 ? text_[consumed - 1] : '0';
        if (in_number_ && (last < '0' || last > '9')) --consumed;
        return consumed;
    }

    bool reject(std::string message) {
        error_ = std::move(message) + location(text_, token_end());
        return false;
    }

    std::string_view text_;
    std::string_view original_;
    const char* const& furthest_;
    const JsonType& root_;
    void* out_;
    std::vector<Frame> frames_;
    std::size_t skip_depth_ = 0; // nesting inside a skipped member's value
    bool in_number_ = false;     // the lexer may have read one byte past the current token
    std::string error_;
    bool number_overflow_ = false;
};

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

enum class Outcome { read, failed, number_overflow };

// Reads `text`, which is `original` or a copy of it with the same layout.
Outcome read_text(std::string_view text, std::string_view original, const JsonType& type, void* out,
                  std::string& error) {
    const char* furthest = text.data();
    StrictHandler handler(text, original, furthest, type, out);
    const TrackedIterator first{text.data(), &furthest};
    const TrackedIterator last{text.data() + text.size(), &furthest};
    try {
        if (Json::sax_parse(first, last, &handler, Json::input_format_t::json, /*strict=*/true)) return Outcome::read;
        error = handler.error();
        return handler.number_overflow() ? Outcome::number_overflow : Outcome::failed;
    } catch (const Json::exception& exception) {
        error = exception.what();
        return Outcome::failed;
    }
}

} // namespace

Result<void> read_json_strict(std::string_view json, const JsonType& type, void* out) {
    // JSON text has no byte-order mark; nlohmann's lexer would skip one.
    if (json.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the value at line 1 column 1");
    if (const auto at = find_long_string(json)) {
        return fail("string longer than " + std::to_string(MAX_STRING_BYTES) + " bytes" + location(json, *at + 1));
    }

    std::string error;
    Outcome outcome = read_text(json, json, type, out, error);
    if (outcome == Outcome::number_overflow) {
        if (type.clear != nullptr) type.clear(out);
        const std::string finite = with_finite_numbers(json);
        outcome = read_text(finite, json, type, out, error);
    }
    if (outcome != Outcome::read) return fail(std::move(error));

    // nlohmann's lexer takes a NUL byte for the end of the input. JSON allows
    // none outside strings and a raw one inside is already refused, so any
    // NUL left here is text after the value.
    if (const auto nul = json.find('\0'); nul != std::string_view::npos) {
        return fail("unexpected NUL byte after the value" + location(json, nul + 1));
    }
    return {};
}

} // namespace varnel::api
