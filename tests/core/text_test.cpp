#include "core/text.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(VisibleControlsTest, ShowsControlCharactersAndKeepsTheRest) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "Unauthorized", "Unauthorized"},
        {"Unicode and backslashes", "café ☕ 🤖 C:\\x1b", "café ☕ 🤖 C:\\x1b"},
        {"a window title (OSC 0)", "\x1b]0;PWNED\x07", "\\x1b]0;PWNED\\x07"},
        {"a clipboard write (OSC 52)", "\x1b]52;c;ZXZpbA==\x1b\\", "\\x1b]52;c;ZXZpbA==\\x1b\\"},
        {"line ends", "one\r\ntwo\n", "one\\x0d\\x0atwo\\x0a"},
        {"tab, backspace, NUL", std::string("a\tb\bc\0d", 7), "a\\x09b\\x08c\\x00d"},
        {"DEL", "x\x7fy", "x\\x7fy"},
        {"C1 controls: CSI and NEL, as UTF-8", "\xC2\x9B" "2J\xC2\x85", "\\u009b2J\\u0085"},
        {"the first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
        {"no-break space follows C1", "\xC2\xA0", "\xC2\xA0"},
        {"a raw 8-bit CSI byte", "\x9B" "2J", "\uFFFD2J"},
        {"a cut sequence at the end", "ok\xE2\x82", "ok\uFFFD\uFFFD"},
        {"a lone C2 at the end", "\xC2", "\uFFFD"},
        {"an overlong ESC", "\xC0\x9B", "\uFFFD\uFFFD"},
        {"a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(visible_controls(c.text), c.shown) << c.name;
}

// Every control character's escape reads back as that character; escapes
// of other characters, or of the wrong form for the range, are none.
TEST(ControlEscapeTest, ReadsBackWhatItWrites) {
    for (char32_t c = 0; c < 0xA0; ++c) {
        if (!is_control(c)) continue;
        std::string escape;
        append_control_escape(escape, c);
        const std::optional<ControlEscape> read = read_control_escape(escape + "tail");
        ASSERT_TRUE(read.has_value()) << escape;
        EXPECT_EQ(read->control, c) << escape;
        EXPECT_EQ(read->length, escape.size()) << escape;
    }
    EXPECT_EQ(read_control_escape("\\x1B")->control, U'\x1b');
    EXPECT_EQ(read_control_escape("\\u009B")->control, U'\u009b');
    for (const char* other : {"\\x20", "\\x80", "\\u001b", "\\u00a0", "\\x1", "\\xg0", "\\u09b", "x1b", "\\n"}) {
        EXPECT_FALSE(read_control_escape(other).has_value()) << other;
    }
}

} // namespace
} // namespace varnel
