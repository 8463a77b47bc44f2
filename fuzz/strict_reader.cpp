// Arbitrary bytes through the strict reply readers: no crash, leak or hang,
// nothing accepted that is not one valid JSON document of the right shape,
// and the listing's ids-only reading agrees with the whole record's.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "api/wire.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// nlohmann's reading of an accepted text: it must not find a syntax error,
// though it stops at a number beyond a double, which the reader skips where
// no field takes it.
std::optional<nlohmann::json> tree_of(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range& error) {
        check(error.id == 406);
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        check(false);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto reply = varnel::api::read_chat_response(text)) {
        tree_of(text);
    } else {
        check(!reply.error().message().empty());
    }

    const auto list = varnel::api::read_model_list(text);
    if (list) {
        if (const auto tree = tree_of(text)) {
            // The object form holds the entries under "data"; the array form second.
            const auto& entries = tree->is_object() ? tree->at("data") : tree->at(1);
            check(entries.size() == list->data.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const auto& entry = entries[i];
                check((entry.is_object() ? entry.at("id") : entry.at(0)) == list->data[i].id);
            }
        }
    } else {
        check(!list.error().message().empty());
    }

    // The listing's reading keeps the ids alone, by the same rules.
    const auto ids = varnel::api::read_model_ids(text);
    check(ids.has_value() == list.has_value());
    if (ids) {
        check(ids->size() == list->data.size());
        for (std::size_t i = 0; i < ids->size(); ++i) check((*ids)[i] == list->data[i].id);
    }
    return 0;
}
