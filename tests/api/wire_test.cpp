/*
 * Tests the JSON wire layer: write_chat_request must produce one exact compact body, and
 * read_chat_response, read_model_list and read_model_ids must accept or refuse documents by fixed
 * rules and say where. Most reader tests start from one valid constant document, chat_base or
 * models_base. apply swaps a single unique substring of it for another, and check_cases runs a
 * reader on the result and compares acceptance or an error substring. Every rejection must carry a
 * line and column, and the limits MAX_NESTING, MAX_STRING_BYTES and MAX_MODELS are probed one past
 * their edge. Object and positional array forms of each record are read to the same values.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/json_sax.h"
#include "api/wire.h"

namespace varnel::api {
namespace {

using testing::StartsWith;

// Wraps the given messages in a request with a fixed model, max_tokens 1000 and temperature 0.7,
// so the expected bodies below differ only in their messages array.
ChatRequest request_with(std::vector<ChatMessagePayload> messages) {
    return {.model = "gpt-4o-mini", .messages = std::move(messages), .max_tokens = 1000, .temperature = 0.7F};
}

TEST(WriteChatRequestTest, OneUserMessage) {
    // The expected text fixes the member order (model, messages, max_tokens, temperature) and
    // allows no whitespace. The float 0.7F must come out as 0.7, not as the longer digits of its
    // exact double value.
    EXPECT_EQ(write_chat_request(request_with({{"user", "Hello!"}})),
              R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Hello!"}],)"
              R"("max_tokens":1000,"temperature":0.7})");
}

TEST(WriteChatRequestTest, ConversationWithControlsQuotesAndNonAscii) {
    const ChatRequest request = request_with({
        {"user", "Zwei Zeilen:\nSie sagte \"Grüße\" — 日本語"},
        {"assistant", "API Error: Failed to send chat request"},
        {"user", "\x1b[31mred\x1b[0m \\ / \x7f"},
    });
    EXPECT_EQ(write_chat_request(request),
              R"({"model":"gpt-4o-mini","messages":[)"
              R"({"role":"user","content":"Zwei Zeilen:\nSie sagte \"Grüße\" — 日本語"},)"
              R"({"role":"assistant","content":"API Error: Failed to send chat request"},)"
              R"({"role":"user","content":"\u001b[31mred\u001b[0m \\ / )"
              "\x7f"
              R"("}],"max_tokens":1000,"temperature":0.7})");
}

TEST(WriteChatRequestTest, AbsentOrNonFiniteValuesAreNull) {
    // An absent max_tokens or temperature is still written, as null, rather than left out.
    const std::string no_options = R"({"model":"m","messages":[],"max_tokens":null,"temperature":null})";
    EXPECT_EQ(write_chat_request({.model = "m", .messages = {}, .max_tokens = {}, .temperature = {}}), no_options);
    // NaN and both infinities have no JSON form, so each must give exactly the same body as an
    // absent temperature.
    for (float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(write_chat_request({.model = "m", .messages = {}, .max_tokens = {}, .temperature = odd}), no_options) << odd;
    }
    // Zero and empty strings are values, not absences: max_tokens 0 stays 0, and 0.0F is written
    // as 0 without a fraction.
    EXPECT_EQ(write_chat_request({.model = "", .messages = {{"", ""}}, .max_tokens = 0, .temperature = 0.0F}),
              R"({"model":"","messages":[{"role":"","content":""}],"max_tokens":0,"temperature":0})");
    // 4294967295 is the largest 32-bit unsigned value, and it must appear in full digits.
    EXPECT_EQ(write_chat_request({.model = "m", .messages = {}, .max_tokens = 4294967295U, .temperature = {}}),
              R"({"model":"m","messages":[],"max_tokens":4294967295,"temperature":null})");
}

TEST(WriteChatRequestTest, EveryCharacterReadsBackUnchanged) {
    std::string all;
    // Every byte from 0 to 0x7f, then one 2-byte, one 3-byte and one 4-byte UTF-8 sequence, so
    // each control character and each UTF-8 length goes through the writer.
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    all += "\u00e9\u4e2d\U0001F600";
    const ChatRequest request = request_with({{"user", all}, {"assistant", all + all}});
    const std::string body = write_chat_request(request);

    // A raw byte below 0x20 inside a string would make the body invalid JSON, so none may remain
    // after escaping.
    EXPECT_EQ(std::ranges::count_if(body, [](unsigned char c) { return c < 0x20; }), 0) << body;
    // An independent library decodes the body, which checks that each escape turns back into its
    // original byte. nlohmann::json::parse throws on invalid input, which fails the test.
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["messages"][0]["content"], all);
    EXPECT_EQ(parsed["messages"][1]["content"], all + all);
    EXPECT_EQ(parsed["model"], "gpt-4o-mini");
}

// Each case changes one piece of a valid document: `from` (which occurs once
// in it; empty: the whole document) becomes `to`. An empty `error` means the
// result must be accepted; otherwise the error must contain it.
struct Case {
    // Printed with every failure, so a broken case can be told from the others in the list.
    std::string_view label;
    std::string_view from;
    // An owned string, unlike the views around it, because several replacements are built by
    // concatenation at the call site, such as chat_base + "x".
    std::string to;
    std::string_view error;
};

// Splices `to` in place of `from`. For example, replacing "index":0 with "index":-1 makes the
// choice's index negative and leaves the rest of the document unchanged.
std::string apply(const std::string& base, const Case& c) {
    if (c.from.empty()) return c.to;
    const auto at = base.find(c.from);
    // `from` must occur exactly once, or the edit would not be the one its label names. If it is
    // absent, at + 1 wraps to 0 and the second search also finds nothing, so only this expectation
    // reports.
    EXPECT_NE(at, std::string::npos) << c.label;
    EXPECT_EQ(base.find(c.from, at + 1), std::string::npos) << c.label << ": ambiguous";
    // On absence the base is returned unchanged so that the reader still runs and the case goes
    // on.
    if (at == std::string::npos) return base;
    return base.substr(0, at) + c.to + base.substr(at + c.from.size());
}

// Read is any callable that takes the document text and returns something with has_value() and
// error().message(). This lets the same cases run against read_chat_response, read_model_list and
// read_model_ids.
template <typename Read>
void check_cases(const std::string& base, std::initializer_list<Case> cases, Read read) {
    for (const Case& c : cases) {
        const std::string document = apply(base, c);
        const auto result = read(document);
        if (c.error.empty()) {
            // Streamed operands are evaluated only when the expectation fails, so error() is
            // reached only for a rejected document.
            EXPECT_TRUE(result.has_value()) << c.label << "\n  " << document << "\n  " << result.error().message();
        } else if (result.has_value()) {
            // An accepted document where an error was expected has no message to inspect, so the
            // failure is raised directly.
            ADD_FAILURE() << c.label << ": accepted\n  " << document;
        } else {
            // Error texts are matched by substring, so a case can name only the part that
            // identifies its fault, such as "found -0".
            EXPECT_NE(result.error().message().find(c.error), std::string::npos)
                << c.label << "\n  " << document << "\n  " << result.error().message();
            // " line " appears both in the reader's "at line N column M" form and in the parser's
            // "parse error at line N, column M" form, so either one satisfies this.
            EXPECT_NE(result.error().message().find(" line "), std::string::npos)
                << c.label << ": no position in " << result.error().message();
        }
    }
}

// The valid reply all edits start from. Each case's `from` is chosen to occur once in this text,
// and chat_base_record is the value it must read to.
const std::string chat_base =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-4o-mini",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hi there"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})";

const ChatResponse chat_base_record{
    .id = "chatcmpl-1",
    .object = "chat.completion",
    .created = 1700000000,
    .model = "gpt-4o-mini",
    .choices = {{.index = 0, .message = {"assistant", "Hi there"}, .finish_reason = "stop"}},
    .usage = {5, 2, 7},
};

// choice and usage are the sub-objects exactly as written in chat_base, so a case can replace a
// whole record by matching its text.
constexpr std::string_view choice = R"({"index":0,"message":{"role":"assistant","content":"Hi there"},"finish_reason":"stop"})";
constexpr std::string_view usage = R"({"prompt_tokens":5,"completion_tokens":2,"total_tokens":7})";

TEST(ReadChatResponseTest, AcceptedDocuments) {
    // These cases pin down what the reader accepts. It ignores undeclared members of any type, at
    // any level, repeated, or named with different case or spacing, and takes members in any
    // order. It reads Usage, Choice and the message from positional arrays too. index and created
    // accept up to 2^64-1 while token counts stop at 2^32-1, and numbers too large for a double
    // are skipped where no field takes them.
    check_cases(chat_base,
                {
                    {"as it is", "", chat_base, ""},
                    {"extra member at the top", R"("id":"chatcmpl-1")", R"("id":"chatcmpl-1","system_fingerprint":"fp_1")", ""},
                    {"extra members of every kind", R"("model":"gpt-4o-mini")",
                     R"("n":null,"b":true,"f":-1.5e3,"i":-7,"s":"x","a":[1,[2,{"k":null}]],"o":{"id":1,"id":[]},)"
                     R"("model":"gpt-4o-mini")",
                     ""},
                    {"extra member inside a choice", R"("finish_reason":"stop")", R"("finish_reason":"stop","logprobs":null)", ""},
                    {"extra members inside message", R"("content":"Hi there")",
                     R"("content":"Hi there","refusal":null,"annotations":[])", ""},
                    {"extra member inside usage", R"("total_tokens":7)",
                     R"("total_tokens":7,"prompt_tokens_details":{"cached_tokens":0})", ""},
                    {"undeclared member twice", R"("id":"chatcmpl-1")", R"("x":1,"id":"chatcmpl-1","x":2)", ""},
                    {"names that differ in case or spacing are undeclared", R"("id":"chatcmpl-1")",
                     R"("ID":5,"Id":null,"id ":[],"id":"chatcmpl-1")", ""},
                    {"members in another order", "",
                     R"({"usage":[5,2,7],"choices":[],"model":"m","created":1,"object":"o","id":"i"})", ""},
                    {"empty choices", choice, "", ""},
                    {"index above 32 bits", R"("index":0)", R"("index":4294967296)", ""},
                    {"largest index", R"("index":0)", R"("index":18446744073709551615)", ""},
                    {"largest created", "1700000000", "18446744073709551615", ""},
                    {"largest token count", R"("prompt_tokens":5)", R"("prompt_tokens":4294967295)", ""},
                    {"usage as an array", usage, "[5,2,7]", ""},
                    {"choice and message as arrays", choice, R"([0,["assistant","Hi there"],"stop"])", ""},
                    {"whitespace around the value", "", " \t\r\n" + chat_base + " \t\r\n\n", ""},
                    {"numbers beyond a double in skipped members", R"("id":"chatcmpl-1")",
                     R"("id":"chatcmpl-1","x":1e400,"y":[-1.5E+999,{"z":1)" + std::string(400, '0') + "}]", ""},
                    {"whitespace between tokens", R"("id":"chatcmpl-1")", "\"id\" \n:\t\"chatcmpl-1\"\r\n", ""},
                },
                read_chat_response);
}

TEST(ReadChatResponseTest, RejectedDocuments) {
    // The refusals come in groups: declared members missing or repeated (even when one copy is
    // null), and null in any declared member. Unsigned fields refuse a fraction, exponent, sign or
    // minus zero. Positional arrays must have the right length. Only JSON whitespace may follow
    // the value. Ill-formed UTF-8 and lone surrogates are refused even in skipped members and
    // names. A value above 2^64-1 is an invalid type, while 4294967296 fits 64 bits and is
    // reported as too large for a 32-bit token count.
    check_cases(
        chat_base,
        {
            // Presence and repetition.
            {"no usage", R"(,"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7})", "",
             "missing field `usage` in ChatResponse"},
            {"usage spelled differently", R"("usage")", R"("Usage")", "missing field `usage`"},
            {"no content in message", R"(,"content":"Hi there")", "", "missing field `content` in ChatMessagePayload"},
            {"empty object", "", "{}", "missing field `id`"},
            {"id twice", R"("id":"chatcmpl-1")", R"("id":"chatcmpl-1","id":"chatcmpl-2")",
             "duplicate field `id` in ChatResponse"},
            {"id twice, once null", R"("id":"chatcmpl-1")", R"("id":"chatcmpl-1","id":null)", "duplicate field `id`"},
            {"total_tokens twice", R"("total_tokens":7)", R"("total_tokens":7,"total_tokens":7)",
             "duplicate field `total_tokens` in Usage"},
            // Null for a declared member.
            {"null finish_reason", R"("finish_reason":"stop")", R"("finish_reason":null)",
             "invalid type for `finish_reason`: expected a string, found null"},
            {"null usage", usage, "null", "invalid type for `usage`: expected a Usage object or array, found null"},
            {"null choices", R"([{"index")", R"(null,"x":[{"index")", "invalid type for `choices`"},
            {"null choice", choice, "null", "invalid type for an element of `choices`"},
            {"null in the array form", usage, "[5,null,7]", "invalid type for `completion_tokens`"},
            // Unsigned integers.
            {"created with a fraction", "1700000000", "1.0", "expected an unsigned 64-bit integer, found 1.0"},
            {"created as a string", "1700000000", R"("1")", "invalid type for `created`"},
            {"created as minus zero", "1700000000", "-0", "found -0"},
            {"created with an exponent", "1700000000", "1e3", "found 1e3"},
            {"created with a capital exponent", "1700000000", "17E8", "found 17E8"},
            {"created negative", "1700000000", "-1", "found -1"},
            {"created as a boolean", "1700000000", "true", "found a boolean"},
            {"created above 64 bits", "1700000000", "18446744073709551616", "invalid type for `created`"},
            {"created beyond a double", "1700000000", "1e400", "found 1e400"},
            {"created far beyond a double", "1700000000", "-1.5e999", "found -1.5e999"},
            {"a number beyond a double that is not JSON", R"("id":"chatcmpl-1")", R"("id":"chatcmpl-1","x":1e400e5)",
             "number overflow"},
            {"prompt_tokens above 32 bits", R"("prompt_tokens":5)", R"("prompt_tokens":4294967296)",
             "number 4294967296 too large for `prompt_tokens`"},
            {"index negative", R"("index":0)", R"("index":-1)", "invalid type for `index`"},
            // Other types.
            {"id as a number", R"("chatcmpl-1")", "42", "invalid type for `id`: expected a string, found 42"},
            {"model as an array", R"("gpt-4o-mini")", R"(["gpt-4o-mini"])", "invalid type for `model`"},
            {"choices as an object", R"([{"index")", R"({"a":[{"index")", "expected an array, found an object"},
            {"choice as a string", choice, R"("Hi")", "invalid type for an element of `choices`"},
            {"message as a string", R"({"role":"assistant","content":"Hi there"})", R"("Hi there")",
             "invalid type for `message`"},
            {"content as an object", R"("Hi there")", R"({"text":"Hi there"})", "invalid type for `content`"},
            {"the document a number", "", "42", "invalid type for the document: expected a ChatResponse"},
            {"the document a string", "", R"("{}")", "invalid type for the document"},
            // Array form.
            {"usage with two elements", usage, "[5,2]", "array form of Usage with 2 elements, expected 3"},
            {"usage with four elements", usage, "[5,2,7,8]", "array form of Usage with more than 3 elements"},
            {"usage as an empty array", usage, "[]", "array form of Usage with 0 elements"},
            {"reply array with five elements", "",
             R"(["chatcmpl-1","chat.completion",1,"m",[]])", "array form of ChatResponse with 5 elements"},
            {"reply array with elements in another order", "",
             R"(["chatcmpl-1","chat.completion","m",1,[],[5,2,7]])", "invalid type for `created`"},
            // After the value.
            {"trailing text", "", chat_base + "x", "syntax error"},
            {"a second value", "", chat_base + " {}", "syntax error"},
            {"a trailing comma", "", chat_base + ",", "syntax error"},
            {"a form feed after the value", "", chat_base + "\f", "syntax error"},
            {"a no-break space after the value", "", chat_base + "\xc2\xa0", "syntax error"},
            {"a comment after the value", "", chat_base + " // done", "syntax error"},
            {"a NUL byte after the value", "", chat_base + std::string("\0", 1), "NUL byte"},
            {"text after a NUL byte", "", chat_base + std::string(" \0{}", 4), "NUL byte"},
            {"a byte-order mark before the value", "", "\xEF\xBB\xBF" + chat_base, "byte-order mark"},
            // Text.
            {"invalid UTF-8 in content", "Hi there", "Hi \xff", "ill-formed UTF-8"},
            {"overlong UTF-8", "Hi there", "\xc0\xaf", "ill-formed UTF-8"},
            {"UTF-8 surrogate", "Hi there", "\xed\xa0\x80", "ill-formed UTF-8"},
            {"cut UTF-8 sequence", "Hi there", "Hi \xe2\x82", "ill-formed UTF-8"},
            {"invalid UTF-8 in a skipped member", R"("id":"chatcmpl-1")", "\"id\":\"chatcmpl-1\",\"x\":\"\xff\"",
             "ill-formed UTF-8"},
            {"invalid UTF-8 in a member name", R"("id":"chatcmpl-1")", "\"id\":\"chatcmpl-1\",\"\xfe\":1",
             "ill-formed UTF-8"},
            {"lone surrogate escape", "Hi there", R"(\ud800)", "surrogate"},
            {"raw control character", "Hi there", "Hi\tthere", "control character"},
            // Not JSON.
            {"nothing", "", "", "unexpected end of input"},
            {"only whitespace", "", " \n ", "unexpected end of input"},
            {"cut short", "", chat_base.substr(0, 60), "unexpected end of input"},
            {"an HTML page", "", "<html><body>Bad Gateway</body></html>", "syntax error"},
            {"single quotes", R"("id":"chatcmpl-1")", R"('id':'chatcmpl-1')", "syntax error"},
            {"a trailing comma in an object", R"("total_tokens":7)", R"("total_tokens":7,)", "syntax error"},
            {"NaN", R"("index":0)", R"("index":NaN)", "syntax error"},
            {"a leading zero", R"("index":0)", R"("index":01)", "syntax error"},
        },
        read_chat_response);
}

TEST(ReadChatResponseTest, ValuesAreReadInEveryForm) {
    // The object form must read to exactly chat_base_record.
    EXPECT_EQ(read_chat_response(chat_base).value(), chat_base_record);

    // The positional order is id, object, created, model, choices, usage, with a choice as index,
    // message, finish_reason and a message as role, content.
    const auto as_arrays = read_chat_response(
        R"(["chatcmpl-1","chat.completion",1700000000,"gpt-4o-mini",[[0,["assistant","Hi there"],"stop"]],[5,2,7]])");
    ASSERT_TRUE(as_arrays.has_value()) << as_arrays.error().message();
    EXPECT_EQ(*as_arrays, chat_base_record);

    // Object and array forms mix freely at each level, and object members may come in any order.
    const auto mixed = read_chat_response(
        R"(["chatcmpl-1","chat.completion",1700000000,"gpt-4o-mini",)"
        R"([{"finish_reason":"stop","message":["assistant","Hi there"],"index":0}],)"
        R"({"total_tokens":7,"completion_tokens":2,"prompt_tokens":5}])");
    ASSERT_TRUE(mixed.has_value()) << mixed.error().message();
    EXPECT_EQ(*mixed, chat_base_record);

    const auto escaped = read_chat_response(
        R"({"id":"a\"b\\c\/d","object":"","created":18446744073709551615,"model":"",)"
        R"("choices":[{"index":4294967296,"message":{"role":"assistant",)"
        R"("content":"line\nnext\u00e9\ud83d\ude00\u0000end"},"finish_reason":""}],"usage":[4294967295,0,0]})");
    ASSERT_TRUE(escaped.has_value()) << escaped.error().message();
    EXPECT_EQ(escaped->id, "a\"b\\c/d");
    // 18446744073709551615 is 2^64-1, the largest created, and index 4294967296 is 2^32, just
    // beyond 32 bits.
    EXPECT_EQ(escaped->created, 18446744073709551615U);
    EXPECT_EQ(escaped->choices.at(0).index, 4294967296U);
    EXPECT_EQ(escaped->choices.at(0).message.content, std::string("line\nnext\u00e9\U0001F600") + '\0' + "end");
    // The array form of usage lists prompt, completion and total tokens, and 4294967295 is the
    // largest a token count takes.
    EXPECT_EQ(escaped->usage, (Usage{4294967295U, 0, 0}));

    // A number beyond a double is skipped without touching the text around it.
    const auto beyond = read_chat_response(
        R"({"id":"1e400","object":"\"2e999","created":1,"model":"m","huge":[1e400,"1e400"],"choices":[],)"
        R"("usage":[1,2,3]})");
    ASSERT_TRUE(beyond.has_value()) << beyond.error().message();
    // Strings that look like numbers stay strings, and the escaped quote decodes to a leading
    // quote character.
    EXPECT_EQ(beyond->id, "1e400");
    EXPECT_EQ(beyond->object, "\"2e999");
}

// The column given is that of the last byte of the token that shows the fault. Examples are the 5
// of 1.5 at column 15, the closing bracket of the two-element usage at column 29, and the closing
// brace for a missing member. These messages carry no prefix and no copy of the body, so each is
// compared whole.
TEST(ReadChatResponseTest, ErrorsSayWhereTheDocumentIsWrong) {
    const struct {
        std::string_view document;
        std::string_view error;
    } cases[] = {
        {"{\n  \"id\": \"x\",\n  \"object\": \"o\",\n  \"created\": 1,\n  \"model\": \"m\",\n  \"choices\": []\n}",
         "missing field `usage` in ChatResponse at line 7 column 1"},
        {"{\"id\": \"x\",\n \"id\": \"y\"}", "duplicate field `id` in ChatResponse at line 2 column 5"},
        {"{\"id\": \"x\",\n \"created\": 1.5}", "invalid type for `created`: expected an unsigned 64-bit integer, "
                                               "found 1.5 at line 2 column 15"},
        {"{\"id\": \"x\",\n \"created\": 1e400}",
         "invalid type for `created`: expected an unsigned 64-bit integer, found 1e400 at line 2 column 17"},
        {"[\"x\", \"o\", 1, \"m\", [], [1, 2]]",
         "array form of Usage with 2 elements, expected 3 at line 1 column 29"},
        {"{\"id\": \"x\" \"object\": 1}",
         "parse error at line 1, column 19: syntax error while parsing object - unexpected string literal; "
         "expected '}'"},
    };
    for (const auto& c : cases) {
        const auto result = read_chat_response(c.document);
        ASSERT_FALSE(result.has_value()) << c.document;
        EXPECT_EQ(result.error().message(), c.error);
    }
}

// 100,000 levels of arrays, and of objects, inside an undeclared member must be skipped, and the
// rest of the reply must still read to chat_base_record.
TEST(ReadChatResponseTest, DeepNestingInSkippedMembers) {
    const std::size_t depth = 100'000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
    objects += "null" + std::string(depth, '}');

    for (const std::string& deep : {arrays, objects}) {
        // substr(1) drops chat_base's opening brace, so the deep member becomes the first member
        // of the same object.
        const std::string document = R"({"extra":)" + deep + "," + chat_base.substr(1);
        const auto result = read_chat_response(document);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(*result, chat_base_record);
    }
    // Unclosed nesting within the limit runs into end of input, so the error names that rather
    // than depth.
    const auto unclosed = read_chat_response(R"({"extra":)" + std::string(depth, '['));
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_NE(unclosed.error().message().find("unexpected end of input"), std::string::npos);
}

TEST(ReadChatResponseTest, NestingBeyondTheLimitIsRefused) {
    // The open object plus MAX_NESTING brackets makes MAX_NESTING + 1 levels. The expected column
    // 1000009 is the 9 bytes of {"extra": plus 1000000 brackets, so refusal comes at the last
    // bracket, before end of input is seen.
    const std::string deep = R"({"extra":)" + std::string(MAX_NESTING, '[');
    const auto result = read_chat_response(deep);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "nesting deeper than 1000000 levels at line 1 column 1000009");
}

TEST(ReadChatResponseTest, AStringBeyondTheLimitIsRefused) {
    const auto reply_saying = [](const std::string& content) {
        return R"({"id":"c","object":"o","created":1,"model":"m","choices":[[0,["assistant",")" + content +
               R"("],"stop"]],"usage":[1,1,2]})";
    };
    const auto longest = read_chat_response(reply_saying(std::string(MAX_STRING_BYTES, 'w')));
    ASSERT_TRUE(longest.has_value()) << longest.error().message();
    EXPECT_EQ(longest->choices.at(0).message.content.size(), MAX_STRING_BYTES);
    // An escape counts as written.
    const auto refused = read_chat_response(reply_saying(std::string(MAX_STRING_BYTES - 1, 'w') + "\\n"));
    ASSERT_FALSE(refused.has_value());
    // Column 75 is the content's opening quote, so the place reported is where the string starts,
    // not where the limit is passed.
    EXPECT_EQ(refused.error().message(), "string longer than 8388608 bytes at line 1 column 75");
}

// The exchange reads only the first choice: the others are checked by the
// same rules and dropped, so that no count of them costs memory or fails.
TEST(ReadChatResponseTest, OnlyTheFirstChoiceIsKeptAndEveryOneIsChecked) {
    // The first choice is the one that is kept, the choices between are empty positional ones, and
    // `last` closes the array. For 1025 that is 1 + 1023 + 1 choices. For 1 neither the loop nor
    // `last` is written, and for 2 only `last` follows.
    const auto reply_with = [](std::size_t choices, std::string_view last) {
        std::string text = R"({"id":"c","object":"o","created":1,"model":"m","choices":[[0,["assistant","first"],"stop"])";
        for (std::size_t i = 1; i + 1 < choices; ++i) text += R"(,[0,["",""],""])";
        if (choices > 1) (text += ',') += last;
        return text += R"(],"usage":[1,1,2]})";
    };
    const std::string_view sound = R"({"index":1,"message":{"role":"","content":""},"finish_reason":""})";
    // For every count, up to 100,000, exactly one choice remains and it equals the first.
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{1025}, std::size_t{100'000}}) {
        SCOPED_TRACE(count);
        const auto read = read_chat_response(reply_with(count, sound));
        ASSERT_TRUE(read.has_value()) << read.error().message();
        ASSERT_EQ(read->choices.size(), 1u);
        EXPECT_EQ(read->choices[0], (Choice{.index = 0, .message = {"assistant", "first"}, .finish_reason = "stop"}));
    }

    const struct {
        std::string_view last;
        const char* error;
    } refused[] = {
        {R"({"index":1,"message":{"role":"","content":""},"finish_reason":null})", "invalid type for `finish_reason`"},
        {R"({"index":1,"message":{"role":""},"finish_reason":""})", "missing field `content` in ChatMessagePayload"},
        {R"([1,["",""]])", "array form of Choice with 2 elements"},
        {R"({"index":-1,"message":["",""],"finish_reason":""})", "invalid type for `index`"},
    };
    // Each fault sits in the 1025th choice, after 1023 well-formed ones, so refusing it shows that
    // choices past the first are still checked. StartsWith requires the message to begin with that
    // fault.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.last);
        const auto read = read_chat_response(reply_with(1025, c.last));
        ASSERT_FALSE(read.has_value());
        EXPECT_THAT(read.error().message(), StartsWith(c.error));
    }
}

TEST(ReadChatResponseTest, RepliesOfRealServices) {
    const std::string_view accepted[] = {
        // OpenAI, pretty-printed, with the members it adds.
        R"({
  "id": "chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG",
  "object": "chat.completion",
  "created": 1741570283,
  "model": "gpt-4o-2024-08-06",
  "choices": [
    {
      "index": 0,
      "message": {
        "role": "assistant",
        "content": "The image shows a wooden boardwalk path running through a lush green marsh.",
        "refusal": null,
        "annotations": []
      },
      "logprobs": null,
      "finish_reason": "stop"
    }
  ],
  "usage": {
    "prompt_tokens": 1117,
    "completion_tokens": 46,
    "total_tokens": 1163,
    "prompt_tokens_details": {
      "cached_tokens": 0,
      "audio_tokens": 0
    },
    "completion_tokens_details": {
      "reasoning_tokens": 0,
      "audio_tokens": 0,
      "accepted_prediction_tokens": 0,
      "rejected_prediction_tokens": 0
    }
  },
  "service_tier": "default",
  "system_fingerprint": "fp_fc9f1d7035"
}
)",
        // OpenRouter, which may send line feeds before the body while it waits.
        "\n\n\n"
        R"({"id":"gen-1740000000-AbCdEf","provider":"OpenAI","model":"openai/gpt-4o-mini",)"
        R"("object":"chat.completion","created":1740000000,"choices":[{"logprobs":null,"finish_reason":"stop",)"
        R"("native_finish_reason":"stop","index":0,"message":{"role":"assistant","content":"Hello! How can I help?",)"
        R"("refusal":null,"reasoning":null}}],"system_fingerprint":"fp_06737a9306","usage":{"prompt_tokens":9,)"
        R"("completion_tokens":8,"total_tokens":17,"prompt_tokens_details":{"cached_tokens":0},)"
        R"("completion_tokens_details":{"reasoning_tokens":0}}})",
        // Ollama.
        R"({"id":"chatcmpl-410","object":"chat.completion","created":1718000000,"model":"llama3.2",)"
        R"("system_fingerprint":"fp_ollama","choices":[{"index":0,"message":{"role":"assistant",)"
        R"("content":"Hi! \u00bfEn qu\u00e9 puedo ayudarte?"},"finish_reason":"stop"}],)"
        R"("usage":{"prompt_tokens":26,"completion_tokens":3,"total_tokens":29}})",
    };
    for (std::string_view reply : accepted) {
        const auto result = read_chat_response(reply);
        ASSERT_TRUE(result.has_value()) << reply << "\n" << result.error().message();
        ASSERT_EQ(result->choices.size(), 1U);
        EXPECT_EQ(result->choices[0].message.role, "assistant");
        EXPECT_FALSE(result->choices[0].message.content.empty());
    }
    EXPECT_EQ(read_chat_response(accepted[2])->choices[0].message.content, "Hi! ¿En qué puedo ayudarte?");

    // A tool call comes with null content, which this client cannot show.
    const auto tool_call = read_chat_response(
        R"({"id":"chatcmpl-2","object":"chat.completion","created":1,"model":"gpt-4o","choices":[{"index":0,)"
        R"("message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",)"
        R"("function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}],)"
        R"("usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})");
    // Content must be a string, so a null content refuses the whole reply with a message that
    // names `content`.
    ASSERT_FALSE(tool_call.has_value());
    EXPECT_NE(tool_call.error().message().find("`content`"), std::string::npos);
}

// A two-entry listing with all four members of each ModelInfo. second_model is its second entry
// verbatim, so cases can swap it for the array form.
const std::string models_base =
    R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},)"
    R"({"id":"o1","object":"model","created":1734375816,"owned_by":"system"}]})";

constexpr std::string_view second_model = R"({"id":"o1","object":"model","created":1734375816,"owned_by":"system"})";

TEST(ReadModelListTest, AcceptedAndRejectedDocuments) {
    // The listing's reading keeps only the ids, by the same rules.
    const std::initializer_list<Case> cases =
        {
            {"as it is", "", models_base, ""},
            {"extra members at both levels", R"("owned_by":"system"}])",
             R"("owned_by":"system","name":"o1","pricing":{"prompt":"0.000015"},"context_length":200000}])", ""},
            {"extra member at the top", R"("object":"list")", R"("object":"list","has_more":false)", ""},
            {"empty data", "", R"({"object":"list","data":[]})", ""},
            {"entry as an array", second_model, R"(["o1","model",1734375816,"system"])", ""},
            {"whole list as an array", "", R"(["list",[["a","model",0,"me"],["b","model",1,"me"]]])", ""},
            {"no owned_by", R"(,"owned_by":"system"}])", "}]", "missing field `owned_by` in ModelInfo"},
            {"null owned_by", R"("owned_by":"system"}])", R"("owned_by":null}])", "invalid type for `owned_by`"},
            {"no data", R"(,"data")", R"(,"models")", "missing field `data` in ModelListResponse"},
            {"no object", R"("object":"list",)", "", "missing field `object` in ModelListResponse"},
            {"data twice", R"("object":"list")", R"("object":"list","data":[])", "duplicate field `data`"},
            {"data as an object", "", R"({"object":"list","data":{}})", "invalid type for `data`: expected an array"},
            {"data null", "", R"({"object":"list","data":null})", "invalid type for `data`"},
            {"ids as strings", "", R"({"object":"list","data":["gpt-4o","o1"]})",
             "invalid type for an element of `data`: expected a ModelInfo object or array, found a string"},
            {"created as a string", "1734375816", R"("1734375816")", "invalid type for `created`"},
            {"created with a fraction", "1734375816", "1734375816.0", "invalid type for `created`"},
            {"created as minus zero", "1734375816", "-0", "found -0"},
            {"created with an exponent", "1734375816", "1.7e9", "found 1.7e9"},
            {"entry array too short", second_model, R"(["o1","model",1734375816])", "array form of ModelInfo"},
            {"entry array too long", second_model, R"(["o1","model",1734375816,"system",0])",
             "array form of ModelInfo"},
            {"object as a number", R"("object":"list")", R"("object":1)", "invalid type for `object`"},
            {"trailing text", "", models_base + "\n]", "syntax error"},
            {"invalid UTF-8 in an id", R"("id":"o1")", "\"id\":\"o\xf5\"", "ill-formed UTF-8"},
        };
    // Running the same cases through both readers shows that reading only the ids accepts and
    // refuses exactly what the full reading does. For example, a missing owned_by fails both,
    // although no id depends on it.
    check_cases(models_base, cases, read_model_list);
    check_cases(models_base, cases, read_model_ids);

    const auto list = read_model_list(R"({"object":"list","data":[["b","model",0,"x"],["a","model",0,"x"],)"
                                      R"({"id":"b","object":"model","created":9,"owned_by":"y"}]})");
    ASSERT_TRUE(list.has_value()) << list.error().message();
    // Positional entries are id, object, created, owned_by. Entries keep their order and their
    // duplicates, so b appears twice, once in each form.
    const std::vector<ModelInfo> expected = {{"b", "model", 0, "x"}, {"a", "model", 0, "x"}, {"b", "model", 9, "y"}};
    EXPECT_EQ(list->data, expected);
    const auto ids = read_model_ids(R"({"object":"list","data":[["b","model",0,"x"],["a","model",0,"x"],)"
                                    R"({"id":"b","object":"model","created":9,"owned_by":"y"}]})");
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_EQ(*ids, (std::vector<std::string>{"b", "a", "b"}));
}

// Each entry costs memory however short it is written: a list longer than
// any service's is refused before it grows further.
TEST(ReadModelListTest, ListsBeyondTheLimitAreRefused) {
    // The prefix is 25 bytes and each entry after the first adds 14 (a comma and a 13-byte array).
    const auto list_of = [](std::size_t entries) {
        std::string text = R"({"object":"list","data":[)";
        for (std::size_t i = 0; i < entries; ++i) text += i == 0 ? R"(["m","",0,""])" : R"(,["m","",0,""])";
        return text += "]}";
    };
    const auto refused = read_model_ids(list_of(MAX_MODELS + 1));
    ASSERT_FALSE(refused.has_value());
    // 25 + 14 * MAX_MODELS + 1 is the column of the opening bracket of entry MAX_MODELS + 1, so
    // the listing is refused as that entry starts.
    EXPECT_EQ(refused.error().message(),
              "more than 1000000 elements in `data` at line 1 column " + std::to_string(25 + 14 * MAX_MODELS + 1));
}

TEST(ReadModelListTest, ListsOfRealServices) {
    const auto openai = read_model_list(R"({
  "object": "list",
  "data": [
    {"id": "gpt-4o-mini", "object": "model", "created": 1721172741, "owned_by": "system"},
    {"id": "dall-e-3", "object": "model", "created": 1698785189, "owned_by": "system"}
  ]
})");
    ASSERT_TRUE(openai.has_value()) << openai.error().message();
    EXPECT_EQ(openai->data.at(1).id, "dall-e-3");

    const auto ollama = read_model_list(
        R"({"object":"list","data":[{"id":"llama3.2:latest","object":"model","created":1730000000,"owned_by":"library"}]})");
    ASSERT_TRUE(ollama.has_value()) << ollama.error().message();
    EXPECT_EQ(ollama->data.at(0).id, "llama3.2:latest");

    // OpenRouter's entries have neither `object` nor `owned_by`: strict reading fails.
    const auto openrouter = read_model_list(
        R"({"data":[{"id":"openai/gpt-4o-mini","canonical_slug":"openai/gpt-4o-mini","name":"OpenAI: GPT-4o-mini",)"
        R"("created":1721260800,"description":"Small and fast.","context_length":128000,)"
        R"("architecture":{"modality":"text+image->text","input_modalities":["text","image"],)"
        R"("output_modalities":["text"],"tokenizer":"GPT"},"pricing":{"prompt":"0.00000015",)"
        R"("completion":"0.0000006"},"top_provider":{"context_length":128000,"max_completion_tokens":16384,)"
        R"("is_moderated":true},"per_request_limits":null,"supported_parameters":["max_tokens","temperature"]}]})");
    // These entries lack both object and owned_by, and the expected message names `object`.
    ASSERT_FALSE(openrouter.has_value());
    EXPECT_NE(openrouter.error().message().find("missing field `object` in ModelInfo"), std::string::npos)
        << openrouter.error().message();
}

} // namespace
} // namespace varnel::api
