#pragma once

// Where a save puts its lines in an existing `.env`: credentials_block makes
// the six lines Varnel owns, and merge_block puts them in place of the old
// ones, keeping the user's other lines as they were. Text in, text out, with
// no file touched, so that the tests check every arrangement of a file
// directly; write_credentials (dotenv.h) hands the merge to update_file.

#include <string>
#include <string_view>

namespace varnel::dotenv {

// The six lines a save writes; each value as `quote_value` writes it.
std::string credentials_block(std::string_view api_url, std::string_view api_key);

// The existing file's text with its credential lines and earlier Varnel block
// taken out and `block` put in their place; where the loader would stop
// before that place, or there was no old block, the block goes where the
// loader still reaches it. Every other line is kept byte for byte and in its
// order; a byte-order mark at the start is dropped.
std::string merge_block(std::string_view old_text, std::string_view block);

} // namespace varnel::dotenv
