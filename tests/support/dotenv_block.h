#pragma once

#include <string>
#include <string_view>

namespace varnel::testing_support {

// The six lines varnel saves for a URL and a key written as they are.
inline std::string block(std::string_view url, std::string_view key) {
    return "# Varnel Configuration\n# API URL\nAPI_URL=" + std::string(url) + "\n\n# API Key\nAPI_KEY=" +
           std::string(key) + "\n";
}

} // namespace varnel::testing_support
