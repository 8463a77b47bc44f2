#include "api/model_list.h"

#include <nlohmann/json.hpp>

namespace varnel::api {
namespace {

// nlohmann's description without its "[json.exception.parse_error.101] " tag:
// "parse error at line 1, column 1: syntax error while parsing value - ...".
std::string describe(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const std::size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

} // namespace

Result<std::vector<std::string>> read_model_ids_leniently(std::string_view text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return fail("Failed to parse response as JSON: " + describe(error) + ". Response: " + std::string(text));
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
            return ids;
        }
        // The object is a std::map of std::string keys: its members come in
        // the order of their bytes, each name once.
        for (const auto& member : value.items()) ids.push_back(member.key());
        return ids;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (element.is_string()) ids.push_back(element.get<std::string>());
        }
        return ids;
    }
    return fail("Unexpected response format: " + std::string(text));
}

} // namespace varnel::api
