#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace varnel {
namespace {

struct DescriptionCase {
    const char* name;
    Error error;
    const char* expected;
    const char* one_line;
};

TEST(ErrorTest, FullDescriptionLaysOutTheCauseChain) {
    const DescriptionCase cases[] = {
        {"no cause", Error("Failed to test connection"), "Failed to test connection", "Failed to test connection"},
        {"one cause", Error("connection refused").context("Failed to test connection"),
         "Failed to test connection\n\nCaused by:\n    connection refused",
         "Failed to test connection: connection refused"},
        {"several causes numbered from 0",
         Error("No such device").context("reading the size").context("Failed to draw"),
         "Failed to draw\n\nCaused by:\n    0: reading the size\n    1: No such device",
         "Failed to draw: reading the size: No such device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.full_description(), c.expected) << c.name;
        EXPECT_EQ(c.error.one_line(), c.one_line) << c.name;
    }
}

TEST(ErrorTest, ContextKeepsTheOriginalUntouchedWhenCopied) {
    const Error inner("timed out");
    const Error outer = inner.context("Failed to send chat request");
    EXPECT_EQ(outer.message(), "Failed to send chat request");
    EXPECT_EQ(outer.causes(), std::vector<std::string>{"timed out"});
    EXPECT_EQ(inner.message(), "timed out");
    EXPECT_TRUE(inner.causes().empty());
}

TEST(ErrorTest, SystemMessageIsTheOperatingSystemsText) {
    EXPECT_EQ(system_message(ENOENT), "No such file or directory");
    EXPECT_EQ(system_message(EACCES), "Permission denied");
}

} // namespace
} // namespace varnel
