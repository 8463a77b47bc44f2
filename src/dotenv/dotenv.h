#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnel::dotenv {

// Searches `.env` from `start` upwards and sets the variables it defines that
// the environment does not already hold with a valid UTF-8 value. Returns the
// path of the file loaded.
Result<std::filesystem::path> load_dotenv(const std::filesystem::path& start);
Result<std::filesystem::path> load_dotenv(); // from the working directory

// Writes the URL and key into `.env` in `directory`, keeping the file's other
// lines, so that loading it gives both back exactly; readable by its owner
// only. A link stays a link, and a file with other hard links or another
// owner keeps them.
Result<void> write_credentials(const std::filesystem::path& directory, std::string_view api_url,
                               std::string_view api_key);

// Saves into the working directory. A failure writes a warning line to
// standard error and returns it, so that it can be written again where it
// will stay (the screen is given back).
std::optional<std::string> save_credentials(std::string_view api_url, std::string_view api_key);

} // namespace varnel::dotenv
