#include "api/model_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnel::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ModelListTest, ReadsEveryUsableShape) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"data of objects with string ids", R"({"data":[{"id":"a"},{"id":"b","owned_by":null}]})", {"a", "b"}},
        {"other elements of data skipped", R"({"data":[1,"s",null,[],{"id":2},{"ID":"x"},{"id":"kept"}]})",
         {"kept"}},
        {"the last of two id members", R"({"data":[{"id":"first","id":"second"}]})", {"second"}},
        {"an object without data: its names by their bytes", R"({"zeta":0,"Zeta":0,"alpha":0,"_":0,"ä":0,"~":0})",
         {"Zeta", "_", "alpha", "zeta", "~", "ä"}},
        {"a name given twice comes once", R"({"b":1,"a":2,"b":3})", {"a", "b"}},
        {"data null is a name", R"({"data":null})", {"data"}},
        {"an empty object", "{}", {}},
        {"strings of an array", R"(["x",true,{"id":"y"},"z",["w"]])", {"x", "z"}},
        {"surrounding whitespace", " \t\r\n[\"x\"] \n", {"x"}},
        {"escapes decoded", R"(["a\u00e9\n"])", {"a\u00e9\n"}},
    };
    for (const Case& c : cases) {
        const auto ids = read_model_ids_leniently(c.text);
        ASSERT_TRUE(ids.has_value()) << c.name << ": " << ids.error().message();
        EXPECT_EQ(*ids, c.ids) << c.name;
    }
}

TEST(ModelListTest, RejectsScalarsWithTheWholeText) {
    for (const char* text : {"42", "-1.5e3", "true", "null", R"("gpt-4o")", " 7 "}) {
        const auto ids = read_model_ids_leniently(text);
        ASSERT_FALSE(ids.has_value()) << text;
        EXPECT_EQ(ids.error().message(), std::string("Unexpected response format: ") + text);
    }
}

TEST(ModelListTest, DescribesASyntaxErrorWithItsPlaceAndTheWholeText) {
    struct Case {
        const char* text;
        const char* where;
    };
    const Case cases[] = {
        {"", "line 1, column 1"},
        {"<!DOCTYPE html>", "line 1, column 1"},
        {"{\n  \"data\": [\n    {\"id\": \"a\",}\n  ]\n}", "line 3, column 16"},
        {"[\"x\"] trailing", "line 1, column 9"}, // where "tra" stops being a literal
        {"[\"x\"][]", "line 1, column 6"},
        {"{\"a\":1", "line 1, column 7"},
        {"[\"\xFF\"]", "line 1, column 3"},
    };
    for (const Case& c : cases) {
        const auto ids = read_model_ids_leniently(c.text);
        ASSERT_FALSE(ids.has_value()) << c.text;
        const std::string& message = ids.error().message();
        EXPECT_THAT(message, StartsWith("Failed to parse response as JSON: parse error at " + std::string(c.where)))
            << c.text;
        EXPECT_THAT(message, ::testing::EndsWith(". Response: " + std::string(c.text)));
        EXPECT_THAT(message, Not(HasSubstr("json.exception")));
    }
}

TEST(ModelListTest, SurvivesDeepNesting) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const auto ids = read_model_ids_leniently(deep);
    ASSERT_TRUE(ids.has_value());
    EXPECT_TRUE(ids->empty());
}

} // namespace
} // namespace varnel::api
