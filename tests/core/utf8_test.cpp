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
