#pragma once

// Varnel's settings file, `.env`. At start-up main_task loads the first one
// found from the working directory upwards into the environment, where the
// App finds the URL and the key; a save from the setup screens writes both
// back into the working directory's `.env`, keeping the user's other lines.
// This file puts the pieces together: the grammar (grammar.h), the merge of
// the saved lines into the old text (merge.h) and the replacement of the
// file that never leaves it half-written (file_replace.h).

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
