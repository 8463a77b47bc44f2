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
// and the ids of the entries of its last "data" member when that is an
// array: the string "id" member of each object in it. Nothing else is held,
// whatever the document's size or depth.
//
// Depths count the open arrays and objects: the top-level value's members
// are at depth 1, the elements of "data" at depth 2, their members at 3.
class LenientHandler {
public:
    LenientHandler(SaxPass& pass, std::size_t max_entries) : pass_(pass), max_entries_(max_entries) {}

    // The listing, once the whole document has been read; none when the
    // document is a string, number, boolean or null.
    std::optional<std::vector<std::string>> take() && {
        switch (top_) {
        case Top::none:
        case Top::scalar: return std::nullopt;
        case Top::array: return std::move(strings_);
        case Top::object: break;
        }
        if (data_) return std::move(*data_);
        // Each name once, in the order of their bytes.
        std::ranges::sort(names_);
        names_.erase(std::ranges::unique(names_).begin(), names_.end());
        return std::move(names_);
    }

    bool null() { return scalar(false); }
    bool boolean(bool) { return scalar(false); }
    bool number_integer(Json::number_integer_t) { return scalar(true); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(true); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(true); }
    bool binary(Json::binary_t&) { return scalar(false); }

    bool string(Json::string_t& value) {
        const bool is_id = value_is_id_;
        begin_value();
        if (depth() == 0) {
            top_ = Top::scalar;
        } else if (depth() == 1 && top_ == Top::array) {
            if (!count(strings_.size(), pass_.consumed())) return false;
            strings_.push_back(std::move(value));
        } else if (is_id) {
            id_ = std::move(value);
        }
        return in_data() ? end_entry() : true;
    }

    bool start_object(std::size_t) {
        begin_value();
        if (!pass_.open_nesting()) return false;
        if (depth() == 1) top_ = Top::object;
        if (depth() == 3 && reading_data_) {
            in_entry_ = true;
            id_.reset();
        }
        return true;
    }

    bool key(Json::string_t& name) {
        if (depth() == 1) {
            if (!count(names_.size(), pass_.consumed())) return false;
            value_is_data_ = name == "data";
            // Of two "data" members the last counts.
            if (value_is_data_) data_.reset();
            names_.push_back(std::move(name));
        } else if (depth() == 3 && in_entry_) {
            // Of two "id" members the last counts, whatever its type.
            value_is_id_ = name == "id";
            if (value_is_id_) id_.reset();
        }
        return true;
    }

    bool end_object() { return end_nesting(); }

    bool start_array(std::size_t) {
        const bool is_data = depth() == 1 && value_is_data_;
        begin_value();
        if (!pass_.open_nesting()) return false;
        if (depth() == 1) top_ = Top::array;
        if (is_data) {
            data_.emplace();
            data_entries_ = 0;
            reading_data_ = true;
        }
        return true;
    }

    bool end_array() {
        if (depth() == 2 && reading_data_) {
            reading_data_ = false;
            pass_.close_nesting();
            return true;
        }
        return end_nesting();
    }

    bool parse_error(std::size_t consumed, const std::string&, const Json::exception& error) {
        return pass_.parse_error(consumed, error);
    }

private:
    enum class Top { none, scalar, array, object };

    [[nodiscard]] std::size_t depth() const { return pass_.depth(); }
    // Directly inside the "data" array: the value just read was one of its entries.
    [[nodiscard]] bool in_data() const { return reading_data_ && depth() == 2; }

    bool end_nesting() {
        pass_.close_nesting();
        return in_data() ? end_entry() : true;
    }

    // The end of an entry of "data", whatever it is: it counts towards the
    // limit as it does in the strict reading, which lists an entry in the
    // array form, so that a list too long for that reading is not listed cut
    // short by this one. Only an object's string id is kept.
    bool end_entry(std::size_t at) {
        if (!count(data_entries_++, at)) return false;
        if (in_entry_ && id_) data_->push_back(std::move(*id_));
        in_entry_ = false;
        id_.reset();
        return true;
    }
    bool end_entry() { return end_entry(pass_.consumed()); }

    // Every value passes here first: a scalar, or the opening of an array or
    // object. The flags for the value after a key: this is that value.
    void begin_value() {
        value_is_data_ = false;
        value_is_id_ = false;
    }

    bool scalar(bool number) {
        begin_value();
        if (depth() == 0) top_ = Top::scalar;
        return in_data() ? end_entry(pass_.token_end(number)) : true;
    }

    // One more entry for a list that holds `counted`: a listing longer than
    // any service's is refused before it costs more. Outside "data", entries
    // skipped cost nothing and are not counted.
    bool count(std::size_t counted, std::size_t at) {
        if (counted < max_entries_) return true;
        return pass_.reject("more than " + std::to_string(max_entries_) + " entries in a list", at);
    }

    SaxPass& pass_;
    std::size_t max_entries_;
    Top top_ = Top::none;

    std::vector<std::string> strings_; // a top-level array's
    std::vector<std::string> names_;   // a top-level object's, as they come

    bool value_is_data_ = false;                    // the coming depth-1 value is a "data" member's
    std::optional<std::vector<std::string>> data_;  // the ids of the last "data" member, when an array
    std::size_t data_entries_ = 0;                  // the entries of that array so far
    bool reading_data_ = false;                     // inside that array
    bool in_entry_ = false;                         // inside an object entry of it
    bool value_is_id_ = false;                      // the coming depth-3 value is its id
    std::optional<std::string> id_;                 // that entry's string id so far
};

} // namespace

Result<std::vector<std::string>> read_model_ids_leniently(std::string_view text, LenientLimits limits) {
    const auto quoted = [&] { return shown_text(text, limits.quoted_bytes); };
    auto ids = read_sax<LenientHandler>(text, limits.max_entries);
    if (!ids) return fail("Failed to parse response as JSON: " + shown_text(ids.error()) + ". Response: " + quoted());
    if (!*ids) return fail("Unexpected response format: " + quoted());
    return std::move(**ids);
}

} // namespace varnel::api
