// Saving into any existing .env text, then loading it: the loader gives back
// exactly the URL and key saved, once each, and every other variable it read
// before, in the same order; no crash, leak or hang.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "dotenv/grammar.h"
#include "dotenv/merge.h"

namespace {

using varnel::dotenv::Assignment;

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_credential(const Assignment& assignment) {
    return assignment.key == "API_URL" || assignment.key == "API_KEY";
}

std::vector<Assignment> others(const std::vector<Assignment>& assignments) {
    std::vector<Assignment> kept;
    for (const Assignment& assignment : assignments) {
        if (!is_credential(assignment)) kept.push_back(assignment);
    }
    return kept;
}

// The values the program can hold: UTF-8 text without NUL.
bool can_be_saved(const std::string& value) {
    return varnel::is_valid_utf8(value) && value.find('\0') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string url = input.ConsumeRandomLengthString(256);
    const std::string key = input.ConsumeRandomLengthString(256);
    const std::string old_text = input.ConsumeRemainingBytesAsString();
    if (!can_be_saved(url) || !can_be_saved(key)) return 0;

    const std::string block = varnel::dotenv::credentials_block(url, key);
    const std::string text = varnel::dotenv::merge_block(old_text, block);
    check(text.find(block) != std::string::npos);
    check(text.ends_with('\n'));

    const varnel::dotenv::ParsedText before = varnel::dotenv::parse_text(old_text);
    const varnel::dotenv::ParsedText after = varnel::dotenv::parse_text(text);
    std::vector<Assignment> credentials;
    for (const Assignment& assignment : after.assignments) {
        if (is_credential(assignment)) credentials.push_back(assignment);
    }
    check(credentials == std::vector<Assignment>{{"API_URL", url}, {"API_KEY", key}});
    // An old credential line the loader stopped at is gone, so it may now
    // read further; what it read before comes first, unchanged.
    const std::vector<Assignment> kept = others(before.assignments);
    const std::vector<Assignment> now = others(after.assignments);
    if (before.unparsable_line) {
        check(now.size() >= kept.size() && std::equal(kept.begin(), kept.end(), now.begin()));
    } else {
        check(now == kept);
    }

    // A second save finds its own block and gives the same reading.
    const std::string again = varnel::dotenv::merge_block(text, block);
    check(varnel::dotenv::parse_text(again).assignments == after.assignments);
    return 0;
}
