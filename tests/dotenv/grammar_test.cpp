#include "dotenv/grammar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace varnel::dotenv {
namespace {

using testing_support::TempDir;

// The value of the one assignment in `text`; none when it does not read as one.
std::optional<std::string> value_of(const std::string& text) {
    const ParsedText parsed = parse_text(text);
    if (parsed.unparsable_line || parsed.assignments.size() != 1) return std::nullopt;
    return parsed.assignments.front().value;
}

TEST(GrammarTest, DoubleQuotedEscapes) {
    const struct {
        const char* line;
        std::optional<std::string> value;
    } cases[] = {
        {R"(A="a\nb\rc\"d\\e")", "a\nb\rc\"d\\e"},
        {R"(A="\x01\x1b\x1F\x7f")", "\x01\x1b\x1f\x7f"},
        {R"(A="\u0080\u009B\u009f")", "\u0080\u009b\u009f"},
        // Only control characters have an escape; the rest keep the backslash.
        {R"(A="\x41\x20\x80\x00\u00a0\u001b")", R"(\x41\x20\x80\x00\u00a0\u001b)"},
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

TEST(GrammarTest, ParseTextStopsAtTheFirstEntryItCannotRead) {
    const ParsedText parsed = parse_text("\xEF\xBB\xBF" "A=1\n# note\n\nexport B = two # c\nNOT A LINE\nC=3\n");
    EXPECT_EQ(parsed.assignments, (std::vector<Assignment>{{"A", "1"}, {"B", "two"}}));
    EXPECT_EQ(parsed.unparsable_line, 5U);

    const ParsedText whole = parse_text("A=1\r\nB=\"x\"\r\nC=3");
    EXPECT_EQ(whole.assignments, (std::vector<Assignment>{{"A", "1"}, {"B", "x"}, {"C", "3"}}));
    EXPECT_EQ(whole.unparsable_line, std::nullopt);

    // The line number counts the lines a quoted value spans.
    const ParsedText after_multiline = parse_text("A='one\ntwo\nthree'\nB = x y z\n");
    EXPECT_EQ(after_multiline.assignments, (std::vector<Assignment>{{"A", "one\ntwo\nthree"}, {"B", "x y z"}}));
    EXPECT_EQ(parse_text("A='one\ntwo'\nB=\"unclosed\nC=3\n").unparsable_line, 3U);
}

// A file of several entries splits into them whole, unreadable ones
// included, so that a save can keep every line as it was.
TEST(GrammarTest, EntriesCoverTheTextWhole) {
    const std::string text = "# c\nA=\"x\ny\" # c\nnot a line\nB='p\r\nq'\r\nC\nD=1";
    const std::vector<Entry> entries = split_entries(text);
    std::vector<std::string> texts;
    std::string joined;
    for (const Entry& entry : entries) {
        texts.emplace_back(entry.text);
        joined += entry.text;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(texts, (std::vector<std::string>{"# c\n", "A=\"x\ny\" # c\n", "not a line\n", "B='p\r\nq'\r\n", "C\n",
                                               "D=1"}));
    ASSERT_EQ(entries.size(), 6U);
    EXPECT_EQ(entries[2].kind, EntryKind::Unparsable);
    EXPECT_EQ(entries[2].first_line, 4U);
    EXPECT_EQ(entries[3].assignment, (Assignment{"B", "p\nq"}));
    EXPECT_EQ(entries[4].kind, EntryKind::Skipped);
    EXPECT_EQ(entries[5].first_line, 8U);
}

TEST(GrammarTest, KeyOfReadsTheKeyWhateverFollows) {
    EXPECT_EQ(key_of("export API_KEY=\"never closed"), "API_KEY");
    EXPECT_EQ(key_of("  API_URL = x"), "API_URL");
    EXPECT_EQ(key_of("API_URL"), std::nullopt);
    EXPECT_EQ(key_of("export API_URL # no value"), std::nullopt);
    EXPECT_EQ(key_of("# API_URL=x"), std::nullopt);
    EXPECT_EQ(key_of("export = 1"), "export");
    EXPECT_EQ(parse_text("export # alone\nexport\nA=1\n").assignments, (std::vector<Assignment>{{"A", "1"}}));
}

// What python-dotenv (Debian's python3-dotenv, run here) reads from `text`,
// as a JSON object; null where it read nothing.
nlohmann::json python_dotenv_reads(const std::string& text) {
    const TempDir dir;
    dir.write("values.env", text);
    const std::string path = (dir / "values.env").string();
    if (path.find('\'') != std::string::npos) return nullptr;
    const std::string command =
        "/usr/bin/python3 -c 'import json, sys\nfrom dotenv import dotenv_values\n"
        "print(json.dumps(dotenv_values(sys.argv[1])))' '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return nullptr;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    nlohmann::json values = nlohmann::json::parse(output, nullptr, false);
    if (values.is_discarded()) ADD_FAILURE() << "python-dotenv (apt-get install python3-dotenv): " << output;
    return values;
}

// Each value is written in the plainest form that python-dotenv, Node's
// dotenv and Varnel all read back as the value. `node` is what Node's dotenv
// (18.0) reads from the written line, where it differs from the value: the
// cases no form serves for all three.
TEST(GrammarTest, WrittenValuesReadBackAlikeEverywhere) {
    const struct {
        const char* name;
        std::string value;
        std::string written;
        std::optional<std::string> node; // none: reads the value
        bool python_differs = false;
    } cases[] = {
        {"empty", "", "", std::nullopt, false},
        {"ordinary URL", "https://api.example.com/v1?x=1&y=2", "https://api.example.com/v1?x=1&y=2", std::nullopt,
         false},
        {"inner space, =, $ and quotes stay bare", "a b=c $HOME it's \"x\"", "a b=c $HOME it's \"x\"", std::nullopt,
         false},
        {"unicode stays bare", "https://exämple.com/ключ-🔑", "https://exämple.com/ключ-🔑", std::nullopt,
         false},
        {"backslashes stay bare", "C:\\path\\n\\x1b", "C:\\path\\n\\x1b", std::nullopt, false},
        {"a # inside a key", "sk-abc#123", "'sk-abc#123'", std::nullopt, false},
        {"a colour", "#ff0000", "'#ff0000'", std::nullopt, false},
        {"a URL with a fragment", "https://x.example/a#frag", "'https://x.example/a#frag'", std::nullopt, false},
        {"a quoted look-alike", "\"quoted\"", "'\"quoted\"'", std::nullopt, false},
        {"starts with a single quote", "'x", "\"'x\"", std::nullopt, false},
        {"starts with a backtick", "`x`", "'`x`'", std::nullopt, false},
        {"a single quote and a #", "it's #1", "\"it's #1\"", std::nullopt, false},
        {"spaces at the ends", "  padded  ", "'  padded  '", std::nullopt, false},
        {"a no-break space at the end", "x\u00a0", "'x\u00a0'", std::nullopt, false},
        {"a backslash and a #", "a\\b #c", "'a\\b #c'", std::nullopt, false},
        {"a tab", "a\tb", "'a\tb'", std::nullopt, false},
        {"a line feed", "line 1\nline 2", R"("line 1\nline 2")", std::nullopt, false},
        {"a carriage return and a quote", "it's\r\n", R"("it's\r\n")", std::nullopt, false},
        // python-dotenv expands "${NAME}" in every form.
        {"an expansion look-alike", "${HOME}/x", "${HOME}/x", std::nullopt, true},
        // No form serves all three: Varnel's own escapes, which python-dotenv
        // reads as well but for the control escapes.
        {"both quotes and a #", "it's \"x\" #1", R"("it's \"x\" #1")", R"(it's \"x\" #1)", false},
        {"a backslash and a line feed", "C:\\x\nnext", R"("C:\\x\nnext")", "C:\\\\x\nnext", false},
        {"a single quote, a backslash and a #", "it's\\ #", R"("it's\\ #")", R"(it's\\ #)", false},
        {"a double backslash and a #", "\\\\ #", R"("\\\\ #")", R"(\\\\ #)", false},
        {"a control character", "\x1b[31m", R"("\x1b[31m")", R"(\x1b[31m)", true},
        {"a C1 control character", "a\u009bb", R"("a\u009bb")", R"(a\u009bb)", true},
    };
    std::string file;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        file += "V" + std::to_string(i) + "=" + quote_value(cases[i].value) + "\n";
    }
    const nlohmann::json python = python_dotenv_reads(file);
    ASSERT_TRUE(python.is_object()) << python.dump();
    const ParsedText varnel = parse_text(file);
    ASSERT_EQ(varnel.assignments.size(), std::size(cases)) << file;

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_value(c.value), c.written);
        EXPECT_EQ(varnel.assignments[i].value, c.value);
        EXPECT_EQ(value_of("export API_KEY=" + c.written + "\r\n"), c.value);
        const nlohmann::json& read = python["V" + std::to_string(i)];
        EXPECT_EQ(read.is_string() && read.get<std::string>() == c.value, !c.python_differs) << read.dump();
    }
}

} // namespace
} // namespace varnel::dotenv
