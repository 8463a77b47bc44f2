#pragma once

// The few JSON values Varnel writes: a string, an unsigned integer and a
// float, each appended to a body being built. write_chat_request (wire.cpp)
// puts a request together from them by hand, keys in their declared order,
// so the bytes sent are known exactly and no document tree is made for a
// body that is written once.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::api {

// Appends `text` as a JSON string with minimal escaping: the quotation mark
// and reverse solidus, the short escapes \b \t \n \f \r, "\u00XX" with
// lowercase digits for the other characters below U+0020; everything else,
// the solidus, DEL and non-ASCII included, as it is.
void append_json_string(std::string& out, std::string_view text);

void append_json_unsigned(std::string& out, std::uint64_t value);

// The shortest decimal text that reads back as the same float; null when the
// value is not finite, which JSON cannot hold.
void append_json_float(std::string& out, float value);

} // namespace varnel::api
