#pragma once

// The requests and replies exchanged with the service, as C++ values: a
// ChatRequest is written as JSON by write_chat_request, and a reply's text is
// read into a ChatResponse or a model list by the strict readers below, whose
// rules json_reader.h holds. The API client sends and reads them; the App
// builds the ChatRequest from its conversation and takes the reply from the
// ChatResponse (app/exchange.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnel::api {

// The JSON bodies exchanged with the service. Field order is the key order
// when writing and the element order of a record's array form when reading.

struct ChatMessagePayload {
    std::string role;
    std::string content;
    friend bool operator==(const ChatMessagePayload&, const ChatMessagePayload&) = default;
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessagePayload> messages;
    std::optional<std::uint32_t> max_tokens; // written as null when absent
    std::optional<float> temperature;        // written as null when absent or not finite
};

struct Usage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    friend bool operator==(const Usage&, const Usage&) = default;
};

struct Choice {
    std::uint64_t index = 0;
    ChatMessagePayload message;
    std::string finish_reason;
    friend bool operator==(const Choice&, const Choice&) = default;
};

struct ChatResponse {
    std::string id;
    std::string object;
    std::uint64_t created = 0;
    std::string model;
    // Read: the first choice only, the one the exchange uses. The others are
    // checked like it and dropped, so that their number costs no memory.
    std::vector<Choice> choices;
    Usage usage;
    friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
};

struct ModelInfo {
    std::string id;
    std::string object;
    std::uint64_t created = 0;
    std::string owned_by;
    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

struct ModelListResponse {
    std::string object;
    std::vector<ModelInfo> data;
    friend bool operator==(const ModelListResponse&, const ModelListResponse&) = default;
};

// A model list with more entries than this is refused: no service lists
// anywhere near as many, and a million ids already take 32 MB as texts.
inline constexpr std::size_t MAX_MODELS = 1'000'000;

// Compact JSON, keys in declared order, minimal escaping.
std::string write_chat_request(const ChatRequest& request);

// Strict reading: exactly one JSON value, every declared member present once
// and not null, undeclared members skipped, unsigned fields plain integers
// that fit, the array form of a record accepted. The error carries the
// reader's description.
Result<ChatResponse> read_chat_response(std::string_view json);
Result<ModelListResponse> read_model_list(std::string_view json);
// The `id` of every entry of a ModelListResponse, in order, read by the same
// rules as read_model_list; the other fields are checked, not kept.
Result<std::vector<std::string>> read_model_ids(std::string_view json);

} // namespace varnel::api
