/*
 * Tests how text is measured: splitting into grapheme clusters, the column width of a cluster,
 * turning a text into one drawable glyph, the summed width of a text, and which spaces allow a
 * line break. The clusters helper collects what Graphemes hands out, one call at a time.
 */
#include "tui/width.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnel::tui {
namespace {

// An empty cluster from next() ends the loop, so the helper treats it as the end of the text.
std::vector<std::string> clusters(std::string_view text) {
    std::vector<std::string> out;
    Graphemes graphemes(text);
    for (auto cluster = graphemes.next(); !cluster.empty(); cluster = graphemes.next()) out.emplace_back(cluster);
    return out;
}

TEST(ClusterWidth, FollowsTheFirstScalarValue) {
    struct Case {
        const char* name;
        std::string cluster;
        std::uint16_t width;
    };
    // Width follows the first scalar value. The warning sign is narrow even with the emoji
    // selector, so it is 1, and the family sequence counts as one 2-column cluster. Control
    // characters and the zero width space count 0, while an invalid byte counts 1.
    const Case cases[] = {
        {"ascii", "a", 1},
        {"combining accent", "e\u0301", 1},
        {"cjk", "\u4E2D", 2},
        {"emoji", "\U0001F916", 2},
        {"warning sign with emoji selector", "\u26A0\uFE0F", 1},
        {"family of four", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 2},
        {"escape", "\x1b", 0},
        {"line feed", "\n", 0},
        {"carriage return line feed", "\r\n", 0},
        {"delete", "\x7f", 0},
        {"c1 control sequence introducer", "\u009B", 0},
        {"c1 next line", "\u0085", 0},
        {"zero width space", "\u200B", 0},
        {"invalid byte", "\xff", 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cluster_width(c.cluster), c.width);
    }
}

// A glyph is one printable cluster, or nothing: a text that is more than one
// cluster, a control character among them, is not drawn as it is.
TEST(ToGlyph, ReplacesInvalidBytesAndRefusesControls) {
    const struct {
        const char* name;
        std::string text;
        std::string_view symbol;
        std::uint16_t width;
    } cases[] = {
        {"a cut sequence", "\xc3", REPLACEMENT_CHARACTER, 1},
        {"a UTF-16 surrogate", "\xed\xa0\x80", REPLACEMENT_CHARACTER, 1},
        {"an invalid byte after a letter", "a\xff", REPLACEMENT_CHARACTER, 1},
        {"a control character after a letter", "a\x1b", REPLACEMENT_CHARACTER, 1},
        {"two letters", "ab", REPLACEMENT_CHARACTER, 1},
        {"a control character", "\x1b", "", 0},
        {"CR LF", "\r\n", "", 0},
        {"a wide cluster", "\u4E2D", "\u4E2D", 2},
        {"a letter and its accent", "e\u0301", "e\u0301", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Glyph glyph = to_glyph(c.text);
        EXPECT_EQ(glyph.symbol(), c.symbol);
        EXPECT_EQ(glyph.width(), c.width);
    }
}

TEST(Graphemes, SplitsTextIntoClusters) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> clusters;
    };
    // Each invalid byte stands alone as a cluster, and an escape byte does not join the "[" after
    // it.
    const std::vector<Case> cases = {
        {"plain", "ab", {"a", "b"}},
        {"combining mark stays with its base", "e\u0301x", {"e\u0301", "x"}},
        {"zwj sequence", "\U0001F469\u200D\U0001F4BB!", {"\U0001F469\u200D\U0001F4BB", "!"}},
        {"flag", "\U0001F1EB\U0001F1F7", {"\U0001F1EB\U0001F1F7"}},
        {"emoji selector", "\u26A0\uFE0F  W", {"\u26A0\uFE0F", " ", " ", "W"}},
        {"invalid bytes alone", "a\xff\xc3" "b", {"a", "\xff", "\xc3", "b"}},
        {"control characters alone", "a\x1b[\nb", {"a", "\x1b", "[", "\n", "b"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clusters(c.text), c.clusters);
    }
}

TEST(TextWidth, SumsTheClusters) {
    // 1 for the warning sign with its selector, plus 2 spaces and 7 letters, makes 10.
    EXPECT_EQ(text_width("\u26A0\uFE0F  Warning"), 10u);
    // 2 for the emoji plus 1 space and 6 letters makes 9.
    EXPECT_EQ(text_width("\U0001F916 Models"), 9u);
    // The escape byte counts 0 and "[0m" counts 3, so with "a" and "b" the total is 5.
    EXPECT_EQ(text_width("a\x1b[0mb"), 5u);
    EXPECT_EQ(text_width(""), 0u);
}

TEST(BreakingSpace, NoBreakSpacesDoNotBreak) {
    // The ideographic space U+3000 allows a break, while the no-break space U+00A0 and the figure
    // space U+2007 keep words together.
    EXPECT_TRUE(is_breaking_space(" "));
    EXPECT_TRUE(is_breaking_space("\u3000"));
    EXPECT_FALSE(is_breaking_space("\u00A0"));
    EXPECT_FALSE(is_breaking_space("\u2007"));
    EXPECT_FALSE(is_breaking_space("a"));
}

} // namespace
} // namespace varnel::tui
