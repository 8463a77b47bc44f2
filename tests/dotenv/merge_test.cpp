/*
 * Checks the text merge_block builds when the credentials block joins a user's `.env` or replaces
 * an old block, and the six lines credentials_block formats. Each case merges once and compares
 * with the expected text, then merges that result again, which must leave it unchanged. The result
 * is then read with parse_text, and its assignments whose names start with `API_` must be exactly
 * the new URL and key. NEW_BLOCK and OLD_BLOCK are shared by both tests.
 */
#include "dotenv/merge.h"

#include <gtest/gtest.h>

#include "dotenv/grammar.h"

namespace varnel::dotenv {
namespace {

// NEW_BLOCK is what credentials_block gives for these values, as the first test asserts; OLD_BLOCK
// has the same shape with the old values, so a case can put it in the old text and expect it
// replaced.
const std::string NEW_BLOCK = "# Varnel Configuration\n# API URL\nAPI_URL=https://new/v1\n\n# API Key\nAPI_KEY=sk-new\n";
const std::string OLD_BLOCK = "# Varnel Configuration\n# API URL\nAPI_URL=https://old/v1\n\n# API Key\nAPI_KEY=sk-old\n";

TEST(MergeTest, BlockIsSixLinesWithValuesAsTheyReadBack) {
    EXPECT_EQ(credentials_block("https://new/v1", "sk-new"), NEW_BLOCK);
    // A value with a line feed goes in double quotes with an escape, and one with outer spaces in
    // single quotes, so that each reads back as given.
    EXPECT_EQ(credentials_block("a\nb", " k "),
              "# Varnel Configuration\n# API URL\nAPI_URL=\"a\\nb\"\n\n# API Key\nAPI_KEY=' k '\n");
}

// Where the block lands decides whether the loader reaches it; every line the
// loader read before still reads the same, and a second save changes nothing.
TEST(MergeTest, TheLoaderMeetsTheBlockBeforeAnyLineItCannotRead) {
    const struct {
        const char* name;
        std::string old_text;
        std::string expected;
    } cases[] = {
        {"a byte-order mark before the old key", "\xEF\xBB\xBF" "API_KEY=old\nFOO=1\n", NEW_BLOCK + "FOO=1\n"},
        {"a byte-order mark before an exported URL", "\xEF\xBB\xBF" "export API_URL=old\n", NEW_BLOCK},
        {"a byte-order mark before a user's line is dropped", "\xEF\xBB\xBF" "FOO=1\n", "FOO=1\n\n" + NEW_BLOCK},
        {"an unparsable line above the old block",
         "FOO BAR\n" + OLD_BLOCK, NEW_BLOCK + "\nFOO BAR\n"},
        {"an unparsable line between the user's lines and the old block",
         "A=1\nFOO BAR\n\n" + OLD_BLOCK + "B=2\n", "A=1\n\n" + NEW_BLOCK + "\nFOO BAR\n\nB=2\n"},
        {"a quoted value over two lines above the old key",
         "KEY=\"first\nsecond\"\nAPI_KEY=old\n", "KEY=\"first\nsecond\"\n" + NEW_BLOCK},
        {"an old key over two lines goes whole", "API_KEY='sk\nrest'\nFOO=1\n", NEW_BLOCK + "FOO=1\n"},
        {"a line inside a user's quoted value is the value's",
         "CERT='a\nAPI_KEY=inside\n'\n", "CERT='a\nAPI_KEY=inside\n'\n\n" + NEW_BLOCK},
        {"an unparsable line and no old block", "A=1\n\nFOO BAR\nB=2", "A=1\n\n" + NEW_BLOCK + "\nFOO BAR\nB=2\n"},
        {"a name alone is a user's line the loader reads past", "A=1\nexport DEBUG\n",
         "A=1\nexport DEBUG\n\n" + NEW_BLOCK},
        {"an old block above the unparsable line stays where it is",
         "A=1\n" + OLD_BLOCK + "FOO BAR\n", "A=1\n" + NEW_BLOCK + "FOO BAR\n"},
        {"an old key line the loader could not read goes", "API_KEY=\"unclosed\nFOO=1\n", NEW_BLOCK + "FOO=1\n"},
        {"the line feeds a rewrite in place that was cut short left at the end go",
         OLD_BLOCK + "FOO=1\n\n\n\n", NEW_BLOCK + "FOO=1\n"},
        {"blank lines at the end set the block apart by one", "FOO=1\n\n\n \n", "FOO=1\n\n" + NEW_BLOCK},
        {"an old key behind the mark and CRLF",
         "\xEF\xBB\xBF" "export API_KEY = 'old'\r\nFOO=1\r\n", NEW_BLOCK + "FOO=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string merged = merge_block(c.old_text, NEW_BLOCK);
        EXPECT_EQ(merged, c.expected);
        // A second save with the same values must write the same bytes, whatever the first one
        // met.
        EXPECT_EQ(merge_block(merged, NEW_BLOCK), merged);

        const ParsedText parsed = parse_text(merged);
        std::vector<Assignment> credentials;
        for (const Assignment& assignment : parsed.assignments) {
            // Only names with this prefix count: a user's line such as CERT, even with `API_KEY=`
            // inside its quoted value, reads as the user's own assignment.
            if (assignment.key.starts_with("API_")) credentials.push_back(assignment);
        }
        // Exactly these two, in this order: an old key left behind, or a block the parse never
        // reaches, changes this list.
        EXPECT_EQ(credentials, (std::vector<Assignment>{{"API_URL", "https://new/v1"}, {"API_KEY", "sk-new"}}));
    }
}

} // namespace
} // namespace varnel::dotenv
