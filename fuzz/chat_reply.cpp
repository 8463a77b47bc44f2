// Arbitrary bytes as the body of a chat reply, read as chat_completion reads
// it. No crash, leak or hang; an accepted reply holds what nlohmann's own
// reading of the document holds (its first choice, with its index, role,
// content and finish reason; the others are checked and dropped). The
// heap the reading uses at its peak stays within a small multiple of the
// input's size, however the reply is shaped.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "api/wire.h"
#include "heap_peak.h"

namespace {

using Json = nlohmann::json;

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::size_t HEAP_PER_INPUT_BYTE = 40;
constexpr std::size_t HEAP_BESIDES = 64 * 1024;

// nlohmann's reading of an accepted text; none when it stops at a number
// beyond a double, which the reader skips where no field takes it.
std::optional<Json> tree_of(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::out_of_range& error) {
        check(error.id == 406);
    } catch (const Json::exception&) {
        check(false);
    }
    return std::nullopt;
}

// A record's field in its object form, or in its array form at `index`.
const Json& field(const Json& record, const char* name, std::size_t index) {
    return record.is_object() ? record.at(name) : record.at(index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    varnel::Result<varnel::api::ChatResponse> reply;
    const std::size_t peak = varnel::fuzz::heap_peak_of([&] { reply = varnel::api::read_chat_response(text); });
    check(peak <= HEAP_PER_INPUT_BYTE * size + HEAP_BESIDES);
    if (!reply) {
        check(!reply.error().message().empty());
        return 0;
    }
    const auto tree = tree_of(text);
    if (!tree) return 0;
    const Json& choices = field(*tree, "choices", 4);
    check(reply->choices.size() == (choices.empty() ? 0 : 1));
    if (choices.empty()) return 0;
    const varnel::api::Choice& choice = reply->choices.front();
    const Json& message = field(choices[0], "message", 1);
    check(field(choices[0], "index", 0) == choice.index);
    check(field(choices[0], "finish_reason", 2) == choice.finish_reason);
    check(field(message, "role", 0) == choice.message.role);
    check(field(message, "content", 1) == choice.message.content);
    return 0;
}
