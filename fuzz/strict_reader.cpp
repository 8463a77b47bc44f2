// Arbitrary bytes through the strict reply readers: no crash, leak or hang,
// and nothing accepted that is not one valid JSON document of the right shape.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/wire.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto reply = varnel::api::read_chat_response(text)) {
        check(nlohmann::json::accept(text));
    } else {
        check(!reply.error().message().empty());
    }

    if (const auto list = varnel::api::read_model_list(text)) {
        const auto value = nlohmann::json::parse(text);
        // The object form holds the entries under "data"; the array form second.
        const auto& entries = value.is_object() ? value.at("data") : value.at(1);
        check(entries.size() == list->data.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            check((entry.is_object() ? entry.at("id") : entry.at(0)) == list->data[i].id);
        }
    } else {
        check(!list.error().message().empty());
    }
    return 0;
}
