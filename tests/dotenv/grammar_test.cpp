#include "dotenv/grammar.h"

#include <gtest/gtest.h>

namespace varnel::dotenv {
namespace {

std::optional<std::string> value_of(const std::string& line) {
    const ParsedLine parsed = parse_line(line);
    if (parsed.kind != LineKind::Assignment) return std::nullopt;
    return parsed.assignment.value;
}

TEST(GrammarTest, DoubleQuotedEscapes) {
    const struct {
        const char* line;
        std::optional<std::string> value;
    } cases[] = {
        {R"(A="a\nb\rc\"d\\e")", "a\nb\rc\"d\\e"},
        {R"(A="\x01\x1b\x1F\x7f")", "\x01\x1b\x1f\x7f"},
        // Only control characters have a \x form; the rest keep the backslash.
        {R"(A="\x41\x20\x80\x00")", R"(\x41\x20\x80\x00)"},
        {R"(A="\x1" )", R"(\x1)"},
        {R"(A="\xg1\t\$")", R"(\xg1\t\$)"},
        {R"(A="ends in a backslash\")", std::nullopt},
        {R"(A="\\")", "\\"},
        {"A='\\n \\x1b'", "\\n \\x1b"},
        {"A=plain\\n\\x1b", "plain\\n\\x1b"},
        {"A=\"tab\there\"", "tab\there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(value_of(c.line), c.value);
    }
}

TEST(GrammarTest, ParseTextStopsAtTheFirstLineItCannotRead) {
    const ParsedText parsed = parse_text("\xEF\xBB\xBF" "A=1\n# note\n\nexport B = two # c\nNOT A LINE\nC=3\n");
    EXPECT_EQ(parsed.assignments, (std::vector<Assignment>{{"A", "1"}, {"B", "two"}}));
    EXPECT_EQ(parsed.unparsable_line, 5U);

    const ParsedText whole = parse_text("A=1\r\nB=\"x\"\r\nC=3");
    EXPECT_EQ(whole.assignments, (std::vector<Assignment>{{"A", "1"}, {"B", "x"}, {"C", "3"}}));
    EXPECT_EQ(whole.unparsable_line, std::nullopt);
}

TEST(GrammarTest, KeyOfReadsTheKeyWhateverFollows) {
    EXPECT_EQ(key_of("export API_KEY=\"never closed"), "API_KEY");
    EXPECT_EQ(key_of("  API_URL = x"), "API_URL");
    EXPECT_EQ(key_of("API_URL"), std::nullopt);
    EXPECT_EQ(key_of("# API_URL=x"), std::nullopt);
}

// Every value comes back from the line it is written on; values that read
// back as they are stay unquoted.
TEST(GrammarTest, QuotedValuesReadBackExactly) {
    const struct {
        const char* name;
        std::string value;
        std::string written;
    } cases[] = {
        {"empty", "", ""},
        {"ordinary URL", "https://api.example.com/v1?x=1&y=2", "https://api.example.com/v1?x=1&y=2"},
        {"inner space, =, # and $ stay plain", "a b=c#d $HOME", "a b=c#d $HOME"},
        {"unicode stays plain", "https://exämple.com/ключ-🔑", "https://exämple.com/ключ-🔑"},
        {"quotes inside stay plain", "it's \"x\"", "it's \"x\""},
        {"backslash inside stays plain", "a\\nb", "a\\nb"},
        {"line feed", "a\nb", R"("a\nb")"},
        {"carriage return", "a\rb\r", R"("a\rb\r")"},
        {"CRLF at the end", "key\r\n", R"("key\r\n")"},
        {"other controls", std::string("\x1b]0;x\x07\x7f\t", 8), R"("\x1b]0;x\x07\x7f\x09")"},
        {"leading and trailing spaces", "  padded  ", R"("  padded  ")"},
        {"trailing tab", "x\t", R"("x\x09")"},
        {"comment after a blank", "a #b", R"("a #b")"},
        {"leading #", "#x", "#x"},
        {"starts with a double quote", "\"x", R"("\"x")"},
        {"quoted look-alike", "\"x\"", R"("\"x\"")"},
        {"starts with a single quote", "'x'", R"("'x'")"},
        {"backslash and quote, plain", "\\\"", "\\\""},
        {"backslash and quote, quoted", " \\\"", R"(" \\\"")"},
        {"escape look-alikes", "\\n \\x1b", "\\n \\x1b"},
        {"escape look-alikes in a quoted value", " \\n\\x1b", R"(" \\n\\x1b")"},
        {"one space", " ", R"(" ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = quote_value(c.value);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(value_of("API_KEY=" + written), c.value);
        EXPECT_EQ(value_of("export API_KEY=" + written + "\r\n"), c.value);
    }
}

} // namespace
} // namespace varnel::dotenv
