/*
 * Tests the JSON writer's string and float output. String escaping is checked against fixed cases.
 * It is also checked by a sweep that places every byte value at every position in a 19-byte run of
 * filler and compares the result with a reference escaper built in the test. Float output must
 * match exact text for chosen values, then, across a sampled range, be valid JSON that reads back
 * as the identical float.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/json_writer.h"

namespace varnel::api {
namespace {

TEST(JsonWriterTest, StringEscapes) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01\x0b\x0e\x1a\x1f", R"("\u0001\u000b\u000e\u001a\u001f")"},
        {"/ \x7f \x20", "\"/ \x7f  \""},
        {"é€🤖", "\"é€🤖\""},
        {"\xff\xfe", "\"\xff\xfe\""}, // bytes are not judged, only escaped where JSON needs it
        {"a\"b\"c\n", R"("a\"b\"c\n")"},
    };
    for (const auto& c : cases) {
        // Starting from "x" checks that the writer appends to the buffer rather than overwriting
        // it.
        std::string out = "x";
        append_json_string(out, c.text);
        EXPECT_EQ(out, "x" + c.written) << testing::PrintToString(c.text);
    }
}

// Every byte value at every place of a long string, among ASCII and among
// high bytes, since runs of plain bytes are skipped several at a time.
TEST(JsonWriterTest, EveryByteAtEveryPlace) {
    const auto escaped = [](unsigned char c) -> std::string {
        switch (c) {
        case '"': return R"(\")";
        case '\\': return R"(\\)";
        case '\b': return R"(\b)";
        case '\t': return R"(\t)";
        case '\n': return R"(\n)";
        case '\f': return R"(\f)";
        case '\r': return R"(\r)";
        }
        if (c >= 0x20) return std::string(1, static_cast<char>(c));
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04x", c);
        return text;
    };
    // Three fillers (ASCII, a high byte and DEL), 256 byte values and 19 places make 14592
    // strings. ASSERT stops at the first mismatch instead of reporting thousands.
    for (const char filler : {'a', '\xe9', '\x7f'}) {
        for (int byte = 0; byte < 256; ++byte) {
            for (std::size_t place = 0; place < 19; ++place) {
                std::string text(19, filler);
                text[place] = static_cast<char>(byte);
                std::string out;
                append_json_string(out, text);
                // The expected output is place filler bytes, the escaped byte, then the remaining
                // 18 - place fillers, all inside quotes.
                const std::string expected = '"' + std::string(place, filler) + escaped(static_cast<unsigned char>(byte)) +
                                             std::string(18 - place, filler) + '"';
                ASSERT_EQ(out, expected) << "byte " << byte << " at " << place;
            }
        }
    }
}

TEST(JsonWriterTest, FloatsAreShortestRoundTripText) {
    const struct {
        float value;
        std::string_view written;
    } cases[] = {
        {0.7F, "0.7"},        {0.1F, "0.1"},       {1.0F, "1"},           {0.0F, "0"},
        {-0.5F, "-0.5"},      {2.0F / 3, "0.6666667"}, {1e-7F, "1e-07"},   {3.4028235e38F, "3.4028235e+38"},
        {1.17549435e-38F, "1.1754944e-38"}, {16777216.0F, "16777216"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_float(out, c.value);
        EXPECT_EQ(out, c.written);
    }

    // Across the whole range: the text is valid JSON and reads back as the same float.
    for (std::uint32_t bits = 0; bits < 0x7f800000U; bits += 0x000ffff1U) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        std::string out;
        append_json_float(out, value);
        const auto parsed = nlohmann::json::parse(out);
        ASSERT_TRUE(parsed.is_number()) << out;
        // Exact equality is required: the text must read back as the same float, not just a near
        // one.
        EXPECT_EQ(std::strtof(out.c_str(), nullptr), value) << out;
    }
}

} // namespace
} // namespace varnel::api
