// Arbitrary bytes through the model-list fallback, as list_models reads a
// body: decoded by a charset, then read leniently. No crash, leak or hang; a
// success holds only valid UTF-8 identifiers, a failure one of the two
// messages, quoting the whole text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/charset.h"
#include "api/model_list.h"
#include "core/utf8.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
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
    const std::string text = varnel::api::decode_body_text(body, content_types[data[0] % 4]);
    check(varnel::is_valid_utf8(text));

    for (const std::string_view input : {std::string_view(text), body}) {
        const auto ids = varnel::api::read_model_ids_leniently(input);
        if (ids) {
            for (const std::string& id : *ids) check(varnel::is_valid_utf8(id));
        } else {
            const std::string& message = ids.error().message();
            check(message.starts_with("Failed to parse response as JSON: ") ||
                  message.starts_with("Unexpected response format: "));
            check(message.ends_with(input));
        }
    }
    return 0;
}
