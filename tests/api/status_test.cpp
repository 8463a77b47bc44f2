/*
 * Checks that status_display shows a code with its reason phrase or an unknown marker, and that
 * is_success holds for exactly 200 through 299.
 */
#include "api/status.h"

#include <gtest/gtest.h>

namespace varnel::api {
namespace {

TEST(StatusTest, DisplaysTheCodeAndItsReasonPhrase) {
    // 306, 299 and 599 have no reason phrase here, so they take the marker, while 418 has one.
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {418, "418 I'm a teapot"},
        {306, "306 <unknown status code>"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [code, shown] : cases) EXPECT_EQ(status_display(code), shown);
}

TEST(StatusTest, SuccessIsExactlyThe2xxRange) {
    EXPECT_FALSE(is_success(199));
    EXPECT_TRUE(is_success(200));
    EXPECT_TRUE(is_success(299));
    EXPECT_FALSE(is_success(300));
    EXPECT_FALSE(is_success(401));
}

} // namespace
} // namespace varnel::api
