#include "api/model_list.h"

#include "api/charset.h"
#include "api/json_sax.h"
#include "api/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace varnel::api {
namespace {

using ::testing::EndsWith;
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
        // Only an object's string id is an entry's id, whatever the form of the others.
        {"arrays, strings and objects in data", R"({"data":[["m1"],"m2",{"id":"m3"}]})", {"m3"}},
        {"data of records in the array form, skipped", R"({"data":[["a","model",1,"o"],["b"],[{"id":"no"}]]})",
         {}},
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

TEST(ModelListTest, TheLastDataOrIdMemberCounts) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"data given twice, the array first", R"({"data":[{"id":"a"}],"data":5})", {"data"}},
        {"data given twice, the array last", R"({"data":5,"z":1,"data":[{"id":"b"}]})", {"b"}},
        {"two data arrays", R"({"data":[{"id":"a"}],"data":[{"id":"b"}]})", {"b"}},
        {"an id that is no string after one that is", R"({"data":[{"id":"a","id":5}]})", {}},
        {"ids deeper inside an entry", R"({"data":[{"x":{"id":"no"},"y":[{"id":"no"}],"id":"yes"}]})", {"yes"}},
        {"an id that is an array of strings", R"({"data":[{"id":["no"]}]})", {}},
        {"data deeper inside", R"({"x":{"data":[{"id":"no"}]}})", {"x"}},
        {"strings deeper inside an array", R"([["no"],{"a":"no"},"yes"])", {"yes"}},
    };
    for (const Case& c : cases) {
        const auto ids = read_model_ids_leniently(c.text);
        ASSERT_TRUE(ids.has_value()) << c.name << ": " << ids.error().message();
        EXPECT_EQ(*ids, c.ids) << c.name;
    }
}

// `n` entries between `open` and `close`.
std::string list_of(std::string_view open, std::string_view entry, std::string_view close, std::size_t n) {
    std::string text(open);
    for (std::size_t i = 0; i < n; ++i) (text += i == 0 ? "" : ",") += entry;
    return text += close;
}

// A listing longer than any service's is refused with the place where
// reading stopped, before it costs more. Every entry of data counts, listed
// or skipped, as it does in the strict reading: a list that one refuses as
// too long is not listed cut short by the other. Elsewhere entries that are
// skipped cost nothing and do not count. Each shape on a limit of 3, so that
// what counts is checked without reading millions of entries.
TEST(ModelListTest, CountsEveryEntryOfAListingAgainstItsLimit) {
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> text; // with this many entries
        const char* stopped_at;                       // with one entry too many; none: skipped, not counted
    };
    const Case cases[] = {
        {"strings", [](std::size_t n) { return list_of("[", R"("m")", "]", n); }, "line 1 column 16"},
        {"entries skipped in an array", [](std::size_t n) { return list_of("[", "0", "]", n); }, nullptr},
        {"entries of data", [](std::size_t n) { return list_of(R"({"data":[)", R"({"id":"m"})", "]}", n); },
         "line 1 column 52"},
        {"entries of data in the array form",
         [](std::size_t n) { return list_of(R"({"data":[)", R"(["m","model",0,"o"])", "]}", n); },
         "line 1 column 88"},
        {"entries of data that are arrays", [](std::size_t n) { return list_of(R"({"data":[)", "[]", "]}", n); },
         "line 1 column 20"},
        {"entries of data that are strings",
         [](std::size_t n) { return list_of(R"({"data":[)", R"("s")", "]}", n); }, "line 1 column 24"},
        {"entries of data without a string id",
         [](std::size_t n) { return list_of(R"({"data":[)", R"({"id":0})", "]}", n); }, "line 1 column 44"},
        {"names", [](std::size_t n) { return list_of("{", R"("m":0)", "}", n); }, "line 1 column 22"},
    };
    constexpr std::size_t LIMIT = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto longest = read_model_ids_leniently(c.text(LIMIT), {.max_entries = LIMIT});
        EXPECT_TRUE(longest.has_value()) << longest.error().message();
        const std::string text = c.text(LIMIT + 1);
        const auto longer = read_model_ids_leniently(text, {.max_entries = LIMIT});
        if (c.stopped_at == nullptr) {
            ASSERT_TRUE(longer.has_value()) << longer.error().message();
            EXPECT_TRUE(longer->empty());
            continue;
        }
        ASSERT_FALSE(longer.has_value());
        EXPECT_EQ(longer.error().message(), "Failed to parse response as JSON: more than 3 entries in a list at " +
                                                std::string(c.stopped_at) + ". Response: " + text);
    }
}

// The limits themselves, a million entries and a million levels of nesting
// deeper than any reply's.
TEST(ModelListTest, RefusesListingsAndNestingBeyondTheLimits) {
    // The limit of the listing itself: a valid array of more numbers than it
    // is an empty listing, more strings are refused.
    const auto numbers = read_model_ids_leniently(list_of("[", "0", "]", MAX_MODELS + 1));
    ASSERT_TRUE(numbers.has_value()) << numbers.error().message();
    EXPECT_TRUE(numbers->empty());
    const auto refused = read_model_ids_leniently(list_of("[", R"("m")", "]", MAX_MODELS + 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message(), HasSubstr(": more than 1000000 entries in a list at line 1 column "));

    const std::string deep = std::string(MAX_NESTING + 1, '[') + std::string(MAX_NESTING + 1, ']');
    const auto too_deep = read_model_ids_leniently(deep);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_THAT(too_deep.error().message(),
                StartsWith("Failed to parse response as JSON: nesting deeper than 1000000 levels at line 1 column "
                           "1000001. Response: [[[["));
}

// The listing reads its text as JSON by the strict reading's rules: a number
// beyond a double is skipped where nothing takes it, and what the strict
// reading refuses in the text itself, whatever its shape, the listing refuses
// in the same words and at the same place.
TEST(ModelListTest, ReadsTheTextAsTheStrictReadingDoes) {
    struct Read {
        const char* text;
        std::vector<std::string> ids;
    };
    const Read reads[] = {
        {R"({"data":[{"id":"m","created":1e400}]})", {"m"}},
        {R"([-1.5E999,"m",1e400,{"x":1e400}])", {"m"}},
        {R"({"b":1e400,"a":[1e400]})", {"a", "b"}},
    };
    for (const Read& r : reads) {
        const auto ids = read_model_ids_leniently(r.text);
        ASSERT_TRUE(ids.has_value()) << r.text << ": " << ids.error().message();
        EXPECT_EQ(*ids, r.ids) << r.text;
    }
    const auto scalar = read_model_ids_leniently("1e400");
    ASSERT_FALSE(scalar.has_value());
    EXPECT_EQ(scalar.error().message(), "Unexpected response format: 1e400");

    // Each a listing the strict reading would take but for the fault.
    const std::string refused[] = {
        "{\"object\":\"list\",\n \"x\":1e400e5,\"data\":[]}",
        "\xEF\xBB\xBF{\"object\":\"list\",\"data\":[]}",
        std::string("{\"object\":\"list\",\"data\":[]}\n\0", 29),
    };
    for (const std::string& text : refused) {
        const auto strict = read_model_ids(text);
        ASSERT_FALSE(strict.has_value()) << text;
        EXPECT_THAT(strict.error().message(), HasSubstr(" at line ")) << text;
        const auto ids = read_model_ids_leniently(text);
        ASSERT_FALSE(ids.has_value()) << text;
        EXPECT_EQ(ids.error().message(),
                  "Failed to parse response as JSON: " + strict.error().message() + ". Response: " + text);
    }
}

TEST(ModelListTest, RefusesAStringBeyondTheLimit) {
    const std::string longest = "[\"" + std::string(MAX_STRING_BYTES, 'm') + "\"]";
    const auto read = read_model_ids_leniently(longest);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->at(0).size(), MAX_STRING_BYTES);

    for (const std::string& text : {"[0,\n \"" + std::string(MAX_STRING_BYTES + 1, 'm') + "\"]",
                                    "[0,\n \"" + std::string(MAX_STRING_BYTES + 1, 'm')}) {
        const auto refused = read_model_ids_leniently(text);
        ASSERT_FALSE(refused.has_value());
        EXPECT_THAT(refused.error().message(),
                    StartsWith("Failed to parse response as JSON: string longer than 8388608 bytes at line 2 column "
                               "2. Response: [0,\n \"mmm"));
    }
}

// What a message holds of the body is a few KiB, however large the body.
TEST(ModelListTest, MessagesShowTheStartOfALongBody) {
    const std::string string_of_64_kib = '"' + std::string(64 * 1024, 's') + '"';
    const std::string note = "\u2026 [cut: " + std::to_string(string_of_64_kib.size()) + " bytes in all]";
    const auto scalar = read_model_ids_leniently(string_of_64_kib);
    ASSERT_FALSE(scalar.has_value());
    EXPECT_EQ(scalar.error().message(),
              "Unexpected response format: " + string_of_64_kib.substr(0, SHOWN_TEXT_BYTES) + note);

    // The lexer's own description quotes the token it stopped in.
    const std::string unclosed = string_of_64_kib.substr(0, string_of_64_kib.size() - 1);
    const auto broken = read_model_ids_leniently(unclosed);
    ASSERT_FALSE(broken.has_value());
    EXPECT_LT(broken.error().message().size(), 3 * SHOWN_TEXT_BYTES);
    EXPECT_THAT(broken.error().message(), EndsWith(std::to_string(unclosed.size()) + " bytes in all]"));
}

TEST(ModelListTest, SurvivesDeepNesting) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const auto ids = read_model_ids_leniently(deep);
    ASSERT_TRUE(ids.has_value());
    EXPECT_TRUE(ids->empty());
}

} // namespace
} // namespace varnel::api
