// Arbitrary bytes through the model-list fallback, as list_models reads a
// body: decoded by a charset, then read leniently. No crash, leak or hang; a
// success holds only valid UTF-8 identifiers, and the same ones as a reading
// of nlohmann's document tree by the same rules; a failure one of the two
// messages, quoting the start of the text. The reading holds no document
// tree: the heap it uses at its peak stays within a small multiple of the
// input's size (each identifier kept costs a std::string of 32 bytes, in a
// vector that doubles as it grows).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/charset.h"
#include "api/model_list.h"
#include "core/utf8.h"
#include "heap_peak.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::size_t HEAP_PER_INPUT_BYTE = 40;
constexpr std::size_t HEAP_BESIDES = 64 * 1024;

// What the reading of nlohmann's tree tells of a text.
struct Expected {
    bool known = true; // false: nlohmann stopped at a number beyond a double, which the listing skips
    std::optional<std::vector<std::string>> ids; // none: no JSON, or a scalar at the top
};

// The listing's rules applied to nlohmann's tree of the text. nlohmann skips
// a byte-order mark and takes a NUL byte for the end; JSON text holds neither.
Expected ids_of_tree(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return {};
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range& error) {
        return {.known = error.id != 406, .ids = std::nullopt};
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    std::vector<std::string> ids;
    if (value.is_object()) {
        if (const auto data = value.find("data"); data != value.end() && data->is_array()) {
            for (const auto& entry : *data) {
                if (!entry.is_object()) continue;
                if (const auto id = entry.find("id"); id != entry.end() && id->is_string()) {
                    ids.push_back(id->get<std::string>());
                }
            }
            return {.ids = ids};
        }
        for (const auto& member : value.items()) ids.push_back(member.key()); // a std::map: sorted, each once
        return {.ids = ids};
    }
    if (!value.is_array()) return {};
    for (const auto& element : value) {
        if (element.is_string()) ids.push_back(element.get<std::string>());
    }
    return {.ids = ids};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the Content-Type; the rest is the body.
    static constexpr const char* content_types[] = {
        "application/json",
        "application/json; charset=ISO-8859-1",
        "application/json; charset=utf-16be",
        "text/plain; charset=Shift_JIS",
    };
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = varnel::api::decode_body_text(std::string(body), content_types[data[0] % 4]).text;
    check(varnel::is_valid_utf8(text));

    for (const std::string_view input : {std::string_view(text), body}) {
        varnel::Result<std::vector<std::string>> ids;
        const std::size_t peak =
            varnel::fuzz::heap_peak_of([&] { ids = varnel::api::read_model_ids_leniently(input); });
        check(peak <= HEAP_PER_INPUT_BYTE * input.size() + HEAP_BESIDES);
        const Expected expected = ids_of_tree(input);
        if (expected.known) check(ids.has_value() == expected.ids.has_value());
        if (ids) {
            if (expected.known) check(*ids == *expected.ids);
            for (const std::string& id : *ids) check(varnel::is_valid_utf8(id));
        } else {
            const std::string& message = ids.error().message();
            check(message.starts_with("Failed to parse response as JSON: ") ||
                  message.starts_with("Unexpected response format: "));
            check(message.ends_with(varnel::api::shown_text(input)));
        }
    }
    return 0;
}
