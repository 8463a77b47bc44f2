#pragma once

#include <string>
#include <string_view>

namespace varnel {

// The URL with its user-info (a user name, a password) shown as "***", for
// lines that show a URL: "https://user:secret@host/v1" gives
// "https://***@host/v1". The user-info is the one the HTTP client sends
// credentials from: the authority runs from after the first "://" (from the
// start when there is none) to the first "/", "?" or "#", and its user-info
// up to the last "@" within it. The host and port stay visible, whatever the
// path or the query holds.
std::string mask_url_userinfo(std::string_view url);

} // namespace varnel
