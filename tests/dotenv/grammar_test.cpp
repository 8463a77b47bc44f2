#include "dotenv/grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/utf8.h"
#include "support/temp_dir.h"

namespace varnel::dotenv {

void PrintTo(const Assignment& assignment, std::ostream* out) {
    *out << testing::PrintToString(assignment.key) << "=" << testing::PrintToString(assignment.value);
}

namespace {

using testing_support::TempDir;
using namespace std::string_literals;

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
        {R"(A="ends in a backslash\")", "ends in a backslash\\"},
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
    EXPECT_EQ(parse_text("A='one\ntwo'\nB C=1\nC=3\n").unparsable_line, 3U);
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

// What python-dotenv (Debian's python3-dotenv, run here) reads from each of
// `texts`, as JSON objects without the names that set nothing (null). A text
// that is not UTF-8, which python-dotenv refuses whole, reads as nothing.
std::vector<nlohmann::json> python_dotenv_reads(const std::vector<std::string>& texts) {
    const TempDir dir;
    std::string command =
        "/usr/bin/python3 -c 'import json, sys\nfrom dotenv import dotenv_values\n"
        "print(json.dumps([{k: v for k, v in dotenv_values(p).items() if v is not None} for p in sys.argv[1:]]))'";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string name = std::string("values").append(std::to_string(i)).append(".env");
        dir.write(name, is_valid_utf8(texts[i]) ? texts[i] : "");
        const std::string path = (dir / name).string();
        if (path.find('\'') != std::string::npos) return {};
        command += " '" + path + "'";
    }
    command += " 2>'" + (dir / "errors").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    const nlohmann::json values = nlohmann::json::parse(output, nullptr, false);
    if (!values.is_array() || values.size() != texts.size()) {
        ADD_FAILURE() << "python-dotenv (apt-get install python3-dotenv): " << output
                      << testing_support::read_text(dir / "errors").value_or("");
        return {};
    }
    return values.get<std::vector<nlohmann::json>>();
}

nlohmann::json python_dotenv_reads(const std::string& text) {
    std::vector<nlohmann::json> values = python_dotenv_reads(std::vector<std::string>{text});
    return values.empty() ? nlohmann::json() : std::move(values.front());
}

// White space as JavaScript's trim() removes it.
bool is_js_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

std::string js_trim(std::string_view text) {
    auto space_at = [](std::string_view rest) {
        const Utf8Char c = decode_utf8(rest);
        return is_js_space(c.scalar) ? std::max<std::size_t>(c.length, 1) : 0;
    };
    while (const std::size_t n = text.empty() ? 0 : space_at(text)) text.remove_prefix(n);
    // From the back: try the lengths a UTF-8 character can have.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::size_t n = 1; n <= std::min<std::size_t>(3, text.size()) && !trimmed; ++n) {
            const std::string_view tail = text.substr(text.size() - n);
            const Utf8Char c = decode_utf8(tail);
            if (c.length == n && is_js_space(c.scalar)) {
                text.remove_suffix(n);
                trimmed = true;
            }
        }
    }
    return std::string(text);
}

// Node's dotenv 16 `parse`, with its own regular expression; std::regex's \s
// and \w are ASCII, so it stands for Node only where blanks outside quotes
// are ASCII (which holds for every value Varnel writes).
std::map<std::string, std::string> node_dotenv_reads(std::string_view text) {
    std::string lines; // "\r\n" and a lone "\r" become "\n"
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            lines += text[i];
            continue;
        }
        lines += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    static const std::regex line_pattern(
        R"((?:^|^)\s*(?:export\s+)?([\w.-]+)(?:\s*=\s*?|:\s+?)(\s*'(?:\\'|[^'])*'|\s*"(?:\\"|[^"])*"|)"
        R"(\s*`(?:\\`|[^`])*`|[^#\r\n]+)?\s*(?:#.*)?(?:$|$))",
        std::regex::ECMAScript | std::regex::multiline);
    static const std::regex quotes(R"(^(['"`])([\s\S]*)\1$)", std::regex::ECMAScript | std::regex::multiline);
    std::map<std::string, std::string> values;
    for (auto it = std::sregex_iterator(lines.begin(), lines.end(), line_pattern); it != std::sregex_iterator();
         ++it) {
        std::string value = js_trim((*it)[2].matched ? (*it)[2].str() : "");
        const char maybe_quote = value.empty() ? '\0' : value.front();
        value = std::regex_replace(value, quotes, "$2");
        if (maybe_quote == '"') {
            value = std::regex_replace(value, std::regex(R"(\\n)"), "\n");
            value = std::regex_replace(value, std::regex(R"(\\r)"), "\r");
        }
        values[(*it)[1].str()] = value;
    }
    return values;
}

std::map<std::string, std::string> as_map(const std::vector<Assignment>& assignments) {
    std::map<std::string, std::string> values;
    for (const Assignment& assignment : assignments) values[assignment.key] = assignment.value;
    return values;
}

std::map<std::string, std::string> as_map(const nlohmann::json& values) {
    std::map<std::string, std::string> map;
    if (values.is_object()) {
        for (const auto& [key, value] : values.items()) map[key] = value.is_string() ? value.get<std::string>() : "?";
    }
    return map;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The Node model stands for Node itself: the lines its tests name.
TEST(GrammarTest, NodeModelReadsAsNodesDotenvDoes) {
    EXPECT_EQ(node_dotenv_reads("A=1\nB = 'x y' # c\nexport C=\"l\\nm\"\nD: v\nE=a#b\nF=`q`\n"),
              (std::map<std::string, std::string>{{"A", "1"}, {"B", "x y"}, {"C", "l\nm"}, {"D", "v"}, {"E", "a"},
                                                  {"F", "q"}}));
    EXPECT_EQ(node_dotenv_reads("S='it\\'s'\nM=\"He said \"hi\"\"\nO=\"open\nK=v\n"),
              (std::map<std::string, std::string>{{"S", "it\\'s"}, {"M", "He said \"hi\""}, {"O", "\"open"},
                                                  {"K", "v"}}));
}

// Lines people have in their files that python-dotenv or Node's dotenv read:
// none stops Varnel, and the line after each is read by all three. Where the
// two read a line alike, Varnel does too; where one of them reads it, or they
// differ, the reader Varnel follows is the column left empty.
TEST(GrammarTest, ReadsEveryLineEitherReaderReads) {
    using Values = std::vector<Assignment>;
    const struct {
        const char* name;
        std::string text;
        Values varnel;
        std::optional<Values> python; // none: as Varnel
        std::optional<Values> node;   // none: as Varnel
    } cases[] = {
        {"a key copied with a no-break space", "KEY=sk-abc123\u00a0", {{"KEY", "sk-abc123"}}, {}, {}},
        {"a no-break space before the =", "KEY\u00a0=sk-abc", {{"KEY", "sk-abc"}}, {}, {}},
        {"a no-break space after a quoted value", "P=\"\"\u00a0", {{"P", ""}}, {}, {}},
        {"Unicode blanks, VT and FF around names and values",
         "\u3000KEY\u2003=\u2009v\u200a\nV2=\vx\f\nV3=y\u2000# note\nexport\u00a0V4 = '4'\u202f\n"
         "V5=\u1680five\u205f",
         {{"KEY", "v"}, {"V2", "x"}, {"V3", "y"}, {"V4", "4"}, {"V5", "five"}}, {}, {}},
        {"a Windows folder in double quotes", "OUT_DIR=\"C:\\Users\\me\\\"", {{"OUT_DIR", "C:\\Users\\me\\"}}, {},
         {}},
        {"lines ended by a lone CR", "A=1\rB=\"two\"\r\rC='3'\r# c\rD=4", {{"A", "1"}, {"B", "two"}, {"C", "3"},
                                                                            {"D", "4"}}, {}, {}},
        {"a lone CR inside quotes, read as a line feed", "D=\"x\ry\"", {{"D", "x\ny"}}, {}, {}},
        // Node's dotenv reads these; python-dotenv skips them.
        {"quotes inside double quotes", "MESSAGE=\"He said \"hi\"\"", {{"MESSAGE", "He said \"hi\""}}, Values{}, {}},
        {"a double quote left open", "K=\"never closed", {{"K", "\"never closed"}}, Values{}, {}},
        {"a single quote left open", "K='never closed # c", {{"K", "'never closed"}}, Values{}, {}},
        {"text after the closing quote", "K=\"x\" y", {{"K", "\"x\" y"}}, Values{}, {}},
        {"a colon for the =", "K: v\nK2:\tw # c", {{"K", "v"}, {"K2", "w"}}, Values{}, {}},
        {"a variable named export", "export = 5", {{"export", "5"}}, Values{}, {}},
        // python-dotenv reads these; Node's dotenv skips them or reads them otherwise.
        {"a name in single quotes", "'K'=v", {{"K", "v"}}, {}, Values{}},
        {"a name with a slash", "BAD/KEY=x", {{"BAD/KEY", "x"}}, {}, Values{}},
        {"backticks", "K=`a b`", {{"K", "`a b`"}}, {}, Values{{"K", "a b"}}},
        // Both read these, differently: single quotes are literal, as in Node's dotenv.
        {"a backslash and a quote in single quotes", "K='c\\'d'", {{"K", "c\\'d"}}, Values{{"K", "c'd"}}, {}},
        {"a quote in single quotes before a comment", "K='a\\' # c'", {{"K", "a\\' # c"}}, Values{{"K", "a' # c"}},
         {}},
        // Varnel's own: the control escapes it writes, which the others keep as text.
        {"a control escape", "K=\"\\x1b[0m\"", {{"K", "\x1b[0m"}}, Values{{"K", "\\x1b[0m"}},
         Values{{"K", "\\x1b[0m"}}},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(c.text + "\nLATER=after\n");
    const std::vector<nlohmann::json> python = python_dotenv_reads(texts);
    ASSERT_EQ(python.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Values expected = c.varnel;
        expected.push_back({"LATER", "after"});
        const ParsedText parsed = parse_text(texts[i]);
        EXPECT_EQ(parsed.assignments, expected);
        EXPECT_EQ(parsed.unparsable_line, std::nullopt);

        Values by_python = c.python.value_or(c.varnel);
        by_python.push_back({"LATER", "after"});
        EXPECT_EQ(as_map(python[i]), as_map(by_python)) << python[i].dump();
        if (is_ascii(texts[i])) {
            Values by_node = c.node.value_or(c.varnel);
            by_node.push_back({"LATER", "after"});
            EXPECT_EQ(node_dotenv_reads(texts[i]), as_map(by_node));
        }
    }
}

// A line neither reader takes a variable from ends the reading there.
TEST(GrammarTest, ALineNeitherReaderReadsStops) {
    const std::string lines[] = {"NAME followed by words", "BAD KEY=x", "=no key", "K : v", "'K=v",
                                 "K=\"a\0\""s, "K=not UTF-8 \xFF"};
    std::vector<std::string> texts;
    for (const std::string& line : lines) texts.push_back("A=1\n" + line + "\nB=2\n");
    const std::vector<nlohmann::json> python = python_dotenv_reads(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const ParsedText parsed = parse_text(texts[i]);
        EXPECT_EQ(parsed.assignments, (std::vector<Assignment>{{"A", "1"}}));
        EXPECT_EQ(parsed.unparsable_line, 2U);
        const std::map<std::string, std::string> both{{"A", "1"}, {"B", "2"}};
        if (texts[i].find('\0') == std::string::npos && is_valid_utf8(texts[i])) {
            EXPECT_EQ(as_map(python[i]), both) << python[i].dump();
            EXPECT_EQ(node_dotenv_reads(texts[i]), both);
        }
    }
}

// Each value is written in the plainest form that python-dotenv, Node's
// dotenv and Varnel all read back as the value. Where no form serves all
// three, `python` and `node` say what each reads; the form is one whose
// misreading stays in its own line: the user's lines after it, with quotes of
// both kinds, read as they are by all three.
TEST(GrammarTest, WrittenValuesReadBackAlikeEverywhere) {
    const char* const home = std::getenv("HOME");
    const struct {
        const char* name;
        std::string value;
        std::string written;
        std::optional<std::string> python; // none: reads the value
        std::optional<std::string> node;   // none: reads the value
    } cases[] = {
        {"empty", "", "", {}, {}},
        {"ordinary URL", "https://api.example.com/v1?x=1&y=2", "https://api.example.com/v1?x=1&y=2", {}, {}},
        {"inner space, =, $ and quotes stay bare", "a b=c $HOME it's \"x\"", "a b=c $HOME it's \"x\"", {}, {}},
        {"unicode stays bare", "https://exämple.com/ключ-🔑", "https://exämple.com/ключ-🔑", {}, {}},
        {"backslashes stay bare", "C:\\path\\n\\x1b", "C:\\path\\n\\x1b", {}, {}},
        {"a # inside a key", "sk-abc#123", "'sk-abc#123'", {}, {}},
        {"a colour", "#ff0000", "'#ff0000'", {}, {}},
        {"a URL with a fragment", "https://x.example/a#frag", "'https://x.example/a#frag'", {}, {}},
        {"a quoted look-alike", "\"quoted\"", "'\"quoted\"'", {}, {}},
        {"starts with a single quote", "'x", "\"'x\"", {}, {}},
        {"starts with a backtick", "`x`", "'`x`'", {}, {}},
        {"a single quote and a #", "it's #1", "\"it's #1\"", {}, {}},
        {"spaces at the ends", "  padded  ", "'  padded  '", {}, {}},
        {"a no-break space at the end", "x\u00a0", "'x\u00a0'", {}, {}},
        {"a backslash and a #", "a\\b #c", "'a\\b #c'", {}, {}},
        {"a tab", "a\tb", "'a\tb'", {}, {}},
        {"a line feed", "line 1\nline 2", R"("line 1\nline 2")", {}, {}},
        {"a carriage return and a quote", "it's\r\n", R"("it's\r\n")", {}, {}},
        {"a line feed and a double quote", "say\n\"hi\"", "'say\n\"hi\"'", {}, {}},
        {"a line feed and a backslash", "C:\\x\nnext", R"("C:\x\nnext")", {}, {}},
        {"a backslash before a line feed", "dir\\\nnext", "'dir\\\nnext'", {}, {}},
        {"a single quote, a backslash and a #", "it's\\ #", R"("it's\ #")", {}, {}},
        {"a folder, a single quote and a #", "it's C:\\dir #1", R"("it's C:\dir #1")", {}, {}},
        {"a single quote, a backslash and a line feed", "it's C:\\x\n", R"("it's C:\x\n")", {}, {}},
        // python-dotenv expands "${NAME}" in every form.
        {"an expansion look-alike", "${HOME}/x", "${HOME}/x", std::string(home != nullptr ? home : "") + "/x", {}},
        // No form serves all three.
        {"a # and a backslash at the end", "p#ss\\", "p#ss\\", {}, "p"},
        {"a blank, a # and a backslash at the end", "a #b\\", R"("a #b\\" #")", "a #b\\\" #", "a #b\\\\\" #"},
        {"both quotes and a #", "it's \"x\" #1", R"("it's \"x\" #1")", {}, R"(it's \"x\" #1)"},
        {"a single quote, a double quote and a line feed", "it's\n\"x\"", R"("it's\n\"x\"")", {},
         "it's\n\\\"x\\\""},
        {"a double backslash and a #", "\\\\ #", R"("\\\\ #")", {}, R"(\\\\ #)"},
        {"a control character", "\x1b[31m", R"("\x1b[31m")", R"(\x1b[31m)", R"(\x1b[31m)"},
        {"a C1 control character", "a\u009bb", R"("a\u009bb")", R"(a\u009bb)", R"(a\u009bb)"},
    };
    // The user's lines after each value: quotes of both kinds, a ' in a
    // comment, and a line that ends in a lone quote.
    auto user_lines = [](std::size_t i) {
        const std::string n = std::to_string(i);
        return "U" + n + "=\"quoted\"\n# don't\nW" + n + "='single'\nX" + n + "=ends in a quote\"\n";
    };
    std::string file;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        file.append("V").append(std::to_string(i)).append("=").append(quote_value(cases[i].value)).append("\n");
        file += user_lines(i);
    }
    const nlohmann::json python = python_dotenv_reads(file);
    ASSERT_TRUE(python.is_object()) << python.dump();
    const std::map<std::string, std::string> by_python = as_map(python);
    const std::map<std::string, std::string> node = node_dotenv_reads(file);
    const ParsedText varnel = parse_text(file);
    ASSERT_EQ(varnel.unparsable_line, std::nullopt) << file;
    const std::map<std::string, std::string> by_varnel = as_map(varnel.assignments);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(i);
        EXPECT_EQ(quote_value(c.value), c.written);
        EXPECT_EQ(by_varnel.at("V" + n), c.value);
        EXPECT_EQ(value_of("export API_KEY=" + c.written + "\r\n"), c.value);
        const std::map<std::string, std::string>::const_iterator read = by_python.find("V" + n);
        EXPECT_EQ(read != by_python.end() ? read->second : "(none)", c.python.value_or(c.value));
        if (is_ascii(c.written)) {
            EXPECT_EQ(node.contains("V" + n) ? node.at("V" + n) : "(none)", c.node.value_or(c.value));
        }
        for (const auto& [name, value] : {std::pair{"U", "quoted"}, {"W", "single"}, {"X", "ends in a quote\""}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(by_python.contains(name + n) ? by_python.at(name + n) : "(none)", value);
            EXPECT_EQ(node.contains(name + n) ? node.at(name + n) : "(none)", value);
            EXPECT_EQ(by_varnel.contains(name + n) ? by_varnel.at(name + n) : "(none)", value);
        }
    }
}

} // namespace
} // namespace varnel::dotenv
