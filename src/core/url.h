#pragma once

#include <string>
#include <string_view>

namespace varnel {

// The URL with its user-info (a user name, a password) shown as "***", for
// lines that show a URL: "https://user:secret@host/v1" gives
// "https://***@host/v1". The user-info runs from after the first "://" (from
// the start when there is none) to the last "@" of the whole URL. A password
// may hold "/", "?", "#" and "@", so no earlier character can be trusted to
// end the authority; an "@" in the path or query then hides more than the
// user-info, which costs a line of diagnostics some detail, where stopping at
// an earlier "@" or "/" could show part of a password.
std::string mask_url_userinfo(std::string_view url);

} // namespace varnel
