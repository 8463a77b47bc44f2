#include "core/url.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(MaskUrlUserinfoTest, HidesEverythingUpToTheLastAt) {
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
        {"a / in the password", "https://user:pa/ss@host/v1", "https://***@host/v1"},
        {"a # in the password", "https://user:p#w@host", "https://***@host"},
        {"a ? in the password", "https://user:p?w@host/v1?x=1", "https://***@host/v1?x=1"},
        {"a password of @ and /", "https://u:a@b/c@host/v1/models", "https://***@host/v1/models"},
        // Hides more than the user-info rather than guess where it ends.
        {"an @ in the query", "https://host/v1?user=a@b/models", "https://***@b/models"},
        {"no scheme", "alice:secret@host:8080/v1", "***@host:8080/v1"},
        {"an empty user-info", "https://@host/v1", "https://@host/v1"},
        {"nothing at all", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_url_userinfo(c.url), c.shown) << c.name;
}

} // namespace
} // namespace varnel
