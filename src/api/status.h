#pragma once

// HTTP status codes as Varnel judges and reports them: is_success tells an
// answer from a refusal, and status_display names a code for the connection
// test's diagnostic line and for the message of a refused request. The API
// client is their only user.

#include <string>

namespace varnel::api {

// "404 Not Found": the code and its standard reason phrase, or the code and
// "<unknown status code>" for a code that has none.
std::string status_display(long code);

// 200 to 299.
constexpr bool is_success(long code) { return code >= 200 && code <= 299; }

} // namespace varnel::api
