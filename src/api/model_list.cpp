#include "api/model_list.h"

#include "api/charset.h"
#include "api/json_sax.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace varnel::api {
namespace {

using Json = nlohmann::json;

// One pass over the document that keeps only what the listing can return:
// the strings of a top-level array, the member names of a top-level object,
// and the string ids of the entries of its last "data" member when that is an
// array: an object's "id" member, or the first element of an array (a
// record's array form). Nothing else is held, whatever the document's size or depth.
//
// Depths count the open arrays and objects: the top-level value's members
// are at depth 1, the elements of "data" at depth 2, their members at 3.
class LenientHandler {
public:
    enum class Top { none, scalar, array, object };

    LenientHandler(std::string_view text, const char* const& furthest, std::size_t max_entries)
        : text_(text), furthest_(furthest), max_entries_(max_entries) {}

    [[nodiscard]] Top top() const { return top_; }
    [[nodiscard]] const std::string& error() const { return error_; }

    // The listing, once the whole document has been read.
    std::vector<std::string> take_ids() && {
        if (top_ == Top::array) return std::move(strings_);
        if (data_) return std::move(*data_);
        // Each name once, in the order of their bytes.
        std::ranges::sort(names_);
        names_.erase(std::ranges::unique(names_).begin(), names_.end());
        return std::move(names_);
    }

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }

    bool string(Json::string_t& value) {
        const bool is_id = value_is_id_;
        begin_value();
        if (depth_ == 0) {
            top_ = Top::scalar;
        } else if (depth_ == 1 && top_ == Top::array) {
            if (!count(strings_.size())) return false;
            strings_.push_back(std::move(value));
        } else if (is_id) {
            id_ = std::move(value);
        }
        return true;
    }

    bool start_object(std::size_t) {
        begin_value();
        if (!nest()) return false;
        if (depth_ == 1) top_ = Top::object;
        if (depth_ == 3 && reading_data_) {
            in_entry_ = true;
            id_.reset();
        }
        return true;
    }

    bool key(Json::string_t& name) {
        if (depth_ == 1) {
            if (!count(names_.size())) return false;
            value_is_data_ = name == "data";
            // Of two "data" members the last counts.
            if (value_is_data_) data_.reset();
            names_.push_back(std::move(name));
        } else if (depth_ == 3 && in_entry_) {
            // Of two "id" members the last counts, whatever its type.
            value_is_id_ = name == "id";
            if (value_is_id_) id_.reset();
        }
        return true;
    }

    bool end_object() {
        if (!end_entry()) return false;
        --depth_;
        return true;
    }

    bool start_array(std::size_t) {
        const bool is_data = depth_ == 1 && value_is_data_;
        begin_value();
        if (!nest()) return false;
        if (depth_ == 1) top_ = Top::array;
        if (is_data) {
            data_.emplace();
            reading_data_ = true;
        }
        if (depth_ == 3 && reading_data_) {
            in_entry_ = true;
            id_.reset();
            value_is_id_ = true; // the first element
        }
        return true;
    }

    bool end_array() {
        if (!end_entry()) return false;
        if (depth_ == 2) reading_data_ = false;
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
        error_ = describe_json_error(error);
        return false;
    }

private:
    // The end of an array or object: of an entry of "data", its id is kept.
    bool end_entry() {
        if (depth_ != 3 || !in_entry_) return true;
        in_entry_ = false;
        if (!id_) return true;
        if (!count(data_->size())) return false;
        data_->push_back(std::move(*id_));
        return true;
    }

    // Every value passes here first: a scalar, or the opening of an array or
    // object. The flags for the value after a key: this is that value.
    void begin_value() {
        value_is_data_ = false;
        value_is_id_ = false;
    }

    bool scalar() {
        begin_value();
        if (depth_ == 0) top_ = Top::scalar;
        return true;
    }

    bool nest() {
        if (++depth_ <= MAX_NESTING) return true;
        return reject("nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
    }

    // One more identifier for a list that holds `kept`: a listing longer
    // than any service's is refused before it costs more. Entries skipped
    // cost nothing and are not counted.
    bool count(std::size_t kept) {
        if (kept < max_entries_) return true;
        return reject("more than " + std::to_string(max_entries_) + " entries in a list");
    }

    // With the place reached.
    bool reject(const std::string& what) {
        error_ = what + location(text_, static_cast<std::size_t>(furthest_ - text_.data()));
        return false;
    }

    std::string_view text_;
    const char* const& furthest_;
    std::size_t max_entries_;
    std::string error_;
    std::size_t depth_ = 0;
    Top top_ = Top::none;

    std::vector<std::string> strings_; // a top-level array's
    std::vector<std::string> names_;   // a top-level object's, as they come

    bool value_is_data_ = false;                    // the coming depth-1 value is a "data" member's
    std::optional<std::vector<std::string>> data_;  // the ids of the last "data" member, when an array
    bool reading_data_ = false;                     // inside that array
    bool in_entry_ = false;                         // inside an object or array element of it
    bool value_is_id_ = false;                      // the coming depth-3 value is its id
    std::optional<std::string> id_;                 // that entry's string id so far
};

} // namespace

Result<std::vector<std::string>> read_model_ids_leniently(std::string_view text, LenientLimits limits) {
    const auto quoted = [&] { return shown_text(text, limits.quoted_bytes); };
    const auto not_json = [&](std::string_view description) {
        return fail("Failed to parse response as JSON: " + shown_text(description) + ". Response: " + quoted());
    };
    if (const auto at = find_long_string(text)) {
        return not_json("string longer than " + std::to_string(MAX_STRING_BYTES) + " bytes" + location(text, *at + 1));
    }
    const char* furthest = text.data();
    LenientHandler handler(text, furthest, limits.max_entries);
    const TrackedIterator first{text.data(), &furthest};
    const TrackedIterator last{text.data() + text.size(), &furthest};
    bool read = false;
    try {
        read = Json::sax_parse(first, last, &handler, Json::input_format_t::json, /*strict=*/true);
    } catch (const Json::exception& error) {
        return not_json(describe_json_error(error));
    } catch (const std::bad_alloc&) {
        return not_json("out of memory");
    }
    if (!read) return not_json(handler.error());
    if (handler.top() == LenientHandler::Top::scalar) return fail("Unexpected response format: " + quoted());
    return std::move(handler).take_ids();
}

} // namespace varnel::api
