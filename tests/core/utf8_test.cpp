#include "core/utf8.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(Utf8Test, ValidityTable) {
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9t\xC3\xA9", true},            // été
        {"\xF0\x9F\xA4\x96", true},             // 🤖, four bytes
        {"\xC3", false},                        // cut sequence
        {"\xC0\xAF", false},                    // overlong "/"
        {"\xED\xA0\x80", false},                // surrogate U+D800
        {"\xF4\x90\x80\x80", false},            // above U+10FFFF
        {"\x80", false},                        // lone continuation byte
        {"ok\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
    }
}

// One decode serves the input decoder (drop or wait for more), the body
// decoder (one U+FFFD per broken part) and the checks: what it reads of each
// kind of start.
TEST(Utf8Test, DecodeReadsOneSequenceOrTheBrokenPartOfOne) {
    const struct {
        std::string_view text;
        Utf8Char expected;
    } cases[] = {
        {"a", {.scalar = U'a', .length = 1, .valid = true}},
        {"\xC3\xA9t", {.scalar = U'\u00e9', .length = 2, .valid = true}},
        {"\xE2\x82\xAC", {.scalar = U'\u20ac', .length = 3, .valid = true}},
        {"\xF4\x8F\xBF\xBF", {.scalar = U'\U0010FFFF', .length = 4, .valid = true}},
        {"\xE2\x82", {.length = 2, .cut = true}},         // the text ends inside it
        {"\xE2\x41", {.length = 1}},                      // broken by its second byte
        {"\xF0\x9F\xA4\x41", {.length = 3}},              // ... by its fourth
        {"\xC0\xAF", {.length = 1}},                      // overlong: the lead alone
        {"\xE0\x80\x80", {.length = 1}},                  // overlong
        {"\xED\xA0\x80", {.length = 1}},                  // surrogate U+D800
        {"\xF4\x90\x80\x80", {.length = 1}},              // above U+10FFFF
        {"\x80", {.length = 1}},                          // lone continuation byte
        {"\xFF", {.length = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const Utf8Char got = decode_utf8(c.text);
        EXPECT_EQ(got.valid, c.expected.valid);
        EXPECT_EQ(got.cut, c.expected.cut);
        EXPECT_EQ(got.length, c.expected.length);
        EXPECT_EQ(got.scalar, c.expected.scalar); // 0 when not valid
    }
    EXPECT_TRUE(is_scalar_value(U'\U0010FFFF'));
    EXPECT_FALSE(is_scalar_value(0xDFFF));
    EXPECT_FALSE(is_scalar_value(0x110000));
}

TEST(Utf8Test, AppendThenPopRemovesWholeScalars) {
    for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F916'}) {
        std::string text = "x";
        append_utf8(text, c);
        pop_last_scalar(text);
        EXPECT_EQ(text, "x") << static_cast<unsigned>(c);
    }
    std::string empty;
    pop_last_scalar(empty);
    EXPECT_EQ(empty, "");
    std::string combining = "e\xCC\x81"; // e + U+0301: two scalars
    pop_last_scalar(combining);
    EXPECT_EQ(combining, "e");
}

} // namespace
} // namespace varnel
