#include "core/url.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The user-info is hidden exactly where the HTTP client takes it from: within
// the authority, which ends at the first "/", "?" or "#".
TEST(MaskUrlUserinfoTest, HidesTheUserInfoOfTheAuthority) {
    const struct {
        const char* name;
        const char* url;
        const char* shown;
    } cases[] = {
        {"no user-info", "https://api.openai.com/v1/models", "https://api.openai.com/v1/models"},
        {"a port", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        {"user and password", "https://alice:s3cret@host/v1", "https://***@host/v1"},
        {"a user name alone", "https://alice@host:443/v1", "https://***@host:443/v1"},
        {"an @ in the password", "https://alice:p@ss@host/v1", "https://***@host/v1"},
        {"user-info and a query", "https://u:p@host/v1?x=1", "https://***@host/v1?x=1"},
        {"user-info before a fragment", "https://u:p@host#top", "https://***@host#top"},
        // An "@" after the authority belongs to the path, the query or the
        // fragment: the host stays visible.
        {"an @ in the path", "http://localhost:11434/v1/@x", "http://localhost:11434/v1/@x"},
        {"an @ in the path and user-info", "http://user:pw@127.0.0.1:38123/v1/x@y/models",
         "http://***@127.0.0.1:38123/v1/x@y/models"},
        {"an @ in the query", "https://host/v1?user=a@b/models", "https://host/v1?user=a@b/models"},
        {"an @ in the fragment", "https://host#a@b", "https://host#a@b"},
        {"an @ after a ? with no path", "https://host?a@b", "https://host?a@b"},
        // What follows a "/" is no longer user-info to the client, which
        // reads "user" as the host.
        {"a / before the @", "https://user:pa/ss@host/v1", "https://user:pa/ss@host/v1"},
        {"no scheme", "alice:secret@host:8080/v1", "***@host:8080/v1"},
        {"no scheme, an @ in the path", "host:8080/v1/a@b", "host:8080/v1/a@b"},
        {"an empty user-info", "https://@host/v1", "https://@host/v1"},
        {"a scheme alone", "https://", "https://"},
        {"nothing at all", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_url_userinfo(c.url), c.shown) << c.name;
}

} // namespace
} // namespace varnel
