#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnel::api {

// The model identifiers of a model-list body that is not a well-formed model
// list, read as leniently as its shape allows:
// - an object with a "data" array: the string "id" of each object in it;
// - any other object: its member names, sorted by their bytes;
// - an array: its strings.
// Fails when the text is not JSON ("Failed to parse response as JSON: ...")
// or is a bare string, number, boolean or null ("Unexpected response format: ...").
Result<std::vector<std::string>> read_model_ids_leniently(std::string_view text);

} // namespace varnel::api
