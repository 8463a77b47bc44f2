/*
 * Turns the wire records into JSON and back. write_chat_request builds a ChatRequest body by hand
 * from json_writer's append functions. The readers pass a reply's text to read_json_strict, which
 * follows the JsonRecord field lists given here. Each list names its record for error messages and
 * gives its fields in declared order, which is also the element order of the record's array form.
 * read_model_ids reads through two private records that keep only each entry's id and check the
 * other fields, so the listing keeps the strict rules without holding whole ModelInfo values.
 */
#include "api/wire.h"

#include "api/json_reader.h"
#include "api/json_writer.h"

namespace varnel::api {

// Field lists of the records read from replies, in declared order: the order
// of a record's array form.

template <>
struct JsonRecord<ChatMessagePayload> {
    static constexpr std::string_view name = "ChatMessagePayload";
    // The tuple's order is the order in which the elements of the array form are taken, so
    // reordering these entries changes which array replies are accepted.
    static constexpr std::tuple fields = {
        json_field<&ChatMessagePayload::role>("role"),
        json_field<&ChatMessagePayload::content>("content"),
    };
};

template <>
struct JsonRecord<Usage> {
    static constexpr std::string_view name = "Usage";
    static constexpr std::tuple fields = {
        json_field<&Usage::prompt_tokens>("prompt_tokens"),
        json_field<&Usage::completion_tokens>("completion_tokens"),
        json_field<&Usage::total_tokens>("total_tokens"),
    };
};

template <>
struct JsonRecord<Choice> {
    static constexpr std::string_view name = "Choice";
    static constexpr std::tuple fields = {
        json_field<&Choice::index>("index"),
        json_field<&Choice::message>("message"),
        json_field<&Choice::finish_reason>("finish_reason"),
    };
};

template <>
struct JsonRecord<ChatResponse> {
    static constexpr std::string_view name = "ChatResponse";
    // Only the first choice is kept; with check_beyond the later ones are still checked like it
    // and then dropped, as wire.h states.
    static constexpr std::tuple fields = {
        json_field<&ChatResponse::id>("id"),
        json_field<&ChatResponse::object>("object"),
        json_field<&ChatResponse::created>("created"),
        json_field<&ChatResponse::model>("model"),
        json_field<&ChatResponse::choices, JsonArrayLimit{.max_kept = 1, .check_beyond = true}>("choices"),
        json_field<&ChatResponse::usage>("usage"),
    };
};

template <>
struct JsonRecord<ModelInfo> {
    static constexpr std::string_view name = "ModelInfo";
    static constexpr std::tuple fields = {
        json_field<&ModelInfo::id>("id"),
        json_field<&ModelInfo::object>("object"),
        json_field<&ModelInfo::created>("created"),
        json_field<&ModelInfo::owned_by>("owned_by"),
    };
};

template <>
struct JsonRecord<ModelListResponse> {
    static constexpr std::string_view name = "ModelListResponse";
    static constexpr std::tuple fields = {
        json_field<&ModelListResponse::object>("object"),
        json_field<&ModelListResponse::data, JsonArrayLimit{.max_kept = MAX_MODELS}>("data"),
    };
};

namespace {

// The model list as the listing reads it: the same rules, but of each entry
// only the id is kept.
struct ModelId {
    std::string id;
};

struct ModelIdList {
    std::vector<ModelId> data;
};

} // namespace

template <>
struct JsonRecord<ModelId> {
    // This carries the full record's name so that an error in the listing reads the same as one
    // from read_model_list.
    static constexpr std::string_view name = "ModelInfo";
    // The checked fields must still be present once, not null and of their type, as in ModelInfo,
    // but their values are not stored.
    static constexpr std::tuple fields = {
        json_field<&ModelId::id>("id"),
        json_checked_field<std::string>("object"),
        json_checked_field<std::uint64_t>("created"),
        json_checked_field<std::string>("owned_by"),
    };
};

template <>
struct JsonRecord<ModelIdList> {
    static constexpr std::string_view name = "ModelListResponse";
    static constexpr std::tuple fields = {
        json_checked_field<std::string>("object"),
        json_field<&ModelIdList::data, JsonArrayLimit{.max_kept = MAX_MODELS}>("data"),
    };
};

std::string write_chat_request(const ChatRequest& request) {
    // Room for the text and the punctuation around it; escapes may still grow it.
    std::size_t size = 80 + request.model.size();
    // For one message the fixed text {"role":"","content":""} plus a comma is 25 bytes, so 32
    // leaves slack; only escapes can go beyond the reserve.
    for (const ChatMessagePayload& message : request.messages) {
        size += 32 + message.role.size() + message.content.size();
    }
    std::string out;
    out.reserve(size);

    out += R"({"model":)";
    append_json_string(out, request.model);
    out += R"(,"messages":[)";
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        if (i > 0) out += ',';
        out += R"({"role":)";
        append_json_string(out, request.messages[i].role);
        out += R"(,"content":)";
        append_json_string(out, request.messages[i].content);
        out += '}';
    }
    out += R"(],"max_tokens":)";
    // An absent max_tokens is written as null, so the key is present in every request.
    if (request.max_tokens) {
        append_json_unsigned(out, *request.max_tokens);
    } else {
        out += "null";
    }
    out += R"(,"temperature":)";
    if (request.temperature) {
        append_json_float(out, *request.temperature);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

Result<ChatResponse> read_chat_response(std::string_view json) { return read_json_strict<ChatResponse>(json); }

Result<ModelListResponse> read_model_list(std::string_view json) { return read_json_strict<ModelListResponse>(json); }

Result<std::vector<std::string>> read_model_ids(std::string_view json) {
    auto list = read_json_strict<ModelIdList>(json);
    if (!list) return std::unexpected(std::move(list.error()));
    // Ids are moved out of the parsed entries in their order, so the result holds one id per entry
    // of data.
    std::vector<std::string> ids;
    ids.reserve(list->data.size());
    for (ModelId& model : list->data) ids.push_back(std::move(model.id));
    return ids;
}

} // namespace varnel::api
