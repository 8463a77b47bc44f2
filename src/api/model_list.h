#pragma once

// The fallback reading of a model listing. ApiClient::list_models reads a
// listing strictly first (wire.h's read_model_ids); a service whose answer is
// trimmed or shaped otherwise still names its models somewhere, and
// read_model_ids_leniently finds them, so that a scan still ends with models
// to choose from. Its errors are what the status line shows when neither
// reading works.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/charset.h"
#include "api/wire.h"
#include "core/error.h"

namespace varnel::api {

// The model identifiers of a model-list body that is not a well-formed model
// list, read as leniently as its shape allows:
// - an object with a "data" array: the string "id" of each object in it;
//   every other element is skipped (a record's array form too);
// - any other object: its member names, sorted by their bytes;
// - an array: its strings.
// Fails when the text is not JSON ("Failed to parse response as JSON: ...")
// or is a bare string, number, boolean or null ("Unexpected response format: ...");
// both messages quote the text, cut with a note beyond `quoted_bytes`. The
// text is JSON by the strict reading's rules (json_sax.h), which refuse what
// it refuses in the same words. One pass, no document tree: what it holds is
// the identifiers it returns. A listing of more than `max_entries` (strings
// of the array, names of the object, every entry of "data", skipped or not,
// as the strict reading counts them) and nesting deeper than MAX_NESTING are
// refused as if the text were not JSON, with the place where reading stopped.
struct LenientLimits {
    std::size_t max_entries = MAX_MODELS;
    std::size_t quoted_bytes = SHOWN_TEXT_BYTES;
};
Result<std::vector<std::string>> read_model_ids_leniently(std::string_view text, LenientLimits limits = {});

} // namespace varnel::api
