#include "api/wire.h"

#include "api/json_reader.h"
#include "api/json_writer.h"

namespace varnel::api {

// Field lists of the records read from replies, in declared order: the order
// of a record's array form.

template <>
struct JsonRecord<ChatMessagePayload> {
    static constexpr std::string_view name = "ChatMessagePayload";
    static constexpr JsonField fields[] = {
        json_field<&ChatMessagePayload::role>("role"),
        json_field<&ChatMessagePayload::content>("content"),
    };
};

template <>
struct JsonRecord<Usage> {
    static constexpr std::string_view name = "Usage";
    static constexpr JsonField fields[] = {
        json_field<&Usage::prompt_tokens>("prompt_tokens"),
        json_field<&Usage::completion_tokens>("completion_tokens"),
        json_field<&Usage::total_tokens>("total_tokens"),
    };
};

template <>
struct JsonRecord<Choice> {
    static constexpr std::string_view name = "Choice";
    static constexpr JsonField fields[] = {
        json_field<&Choice::index>("index"),
        json_field<&Choice::message>("message"),
        json_field<&Choice::finish_reason>("finish_reason"),
    };
};

template <>
struct JsonRecord<ChatResponse> {
    static constexpr std::string_view name = "ChatResponse";
    static constexpr JsonField fields[] = {
        json_field<&ChatResponse::id>("id"),
        json_field<&ChatResponse::object>("object"),
        json_field<&ChatResponse::created>("created"),
        json_field<&ChatResponse::model>("model"),
        json_field<&ChatResponse::choices>("choices", &json_array_keeping_first<Choice, 1>),
        json_field<&ChatResponse::usage>("usage"),
    };
};

template <>
struct JsonRecord<ModelInfo> {
    static constexpr std::string_view name = "ModelInfo";
    static constexpr JsonField fields[] = {
        json_field<&ModelInfo::id>("id"),
        json_field<&ModelInfo::object>("object"),
        json_field<&ModelInfo::created>("created"),
        json_field<&ModelInfo::owned_by>("owned_by"),
    };
};

template <>
struct JsonRecord<ModelListResponse> {
    static constexpr std::string_view name = "ModelListResponse";
    static constexpr JsonField fields[] = {
        json_field<&ModelListResponse::object>("object"),
        json_field<&ModelListResponse::data>("data", &json_bounded_array<ModelInfo, MAX_MODELS>),
    };
};

namespace {

// The model list as the listing reads it: the same rules, but each entry is
// kept as its id alone, in a std::vector<std::string>.
void* same(void* storage) { return storage; }

constexpr JsonField MODEL_ID_FIELDS[] = {
    {.name = "id", .type = &json_type<std::string>, .locate = same},
    json_checked_field<std::string>("object"),
    json_checked_field<std::uint64_t>("created"),
    json_checked_field<std::string>("owned_by"),
};

constexpr JsonType MODEL_ID{
    .kind = JsonKind::record,
    .name = "ModelInfo",
    .fields = MODEL_ID_FIELDS,
    .clear = [](void* id) { static_cast<std::string*>(id)->clear(); },
};

constexpr JsonType MODEL_IDS{
    .kind = JsonKind::array,
    .element = &MODEL_ID,
    .append = [](void* ids) -> void* { return &static_cast<std::vector<std::string>*>(ids)->emplace_back(); },
    .max_kept = MAX_MODELS,
};

constexpr JsonField MODEL_ID_LIST_FIELDS[] = {
    json_checked_field<std::string>("object"),
    {.name = "data", .type = &MODEL_IDS, .locate = same},
};

constexpr JsonType MODEL_ID_LIST{
    .kind = JsonKind::record,
    .name = "ModelListResponse",
    .fields = MODEL_ID_LIST_FIELDS,
    .clear = [](void* ids) { static_cast<std::vector<std::string>*>(ids)->clear(); },
};

} // namespace

std::string write_chat_request(const ChatRequest& request) {
    // Room for the text and the punctuation around it; escapes may still grow it.
    std::size_t size = 80 + request.model.size();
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
    std::vector<std::string> ids;
    auto read = read_json_strict(json, MODEL_ID_LIST, &ids);
    if (!read) return std::unexpected(std::move(read.error()));
    return ids;
}

} // namespace varnel::api
