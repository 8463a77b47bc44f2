/*
 * Tests for the two halves of the dotenv code: load_dotenv, which starts at a folder, reads the
 * nearest `.env` above it into the environment and returns that file's path or an error, and
 * write_credentials/save_credentials, which put the API_URL/API_KEY block into `.env` while
 * keeping the user's other lines. Each case runs in its own TempDir, with an EnvGuard over the
 * variable names it touches. Checks that depend on file permissions run the code through in_child
 * with ChildOptions().as_nobody(). Environment changes made inside the child therefore stay there,
 * and the child reports its outcome as a string. The expected file texts are built with block(url,
 * key) from the test support code, so they follow whatever layout it produces.
 */
#include "dotenv/dotenv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/dotenv_block.h"
#include "support/sandbox.h"

namespace varnel::dotenv {
namespace {

using namespace testing_support;


// Names given to EnvGuard by the loading tests that share this list: every variable that
// LOAD_CASES presets or checks, and those the stop and link tests read, is in it.
const std::vector<std::string> VARIABLES = {"API_URL", "API_KEY", "VT_A", "VT_B", "VT_C", "VT_D",
                                            "VT_E",    "VT_F",    "VT_G", "VT_H", "VT_I"};

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

struct LoadCase {
    // Shown through SCOPED_TRACE, so a failure names the case inside the single table test.
    const char* name;
    // Written with dir.write before anything else in the case; the text is taken byte for byte,
    // BOM and CR included.
    std::vector<std::pair<std::string, std::string>> files; // relative path, text
    // Created after the files: they give a start folder that has no `.env` of its own, or a folder
    // that is itself named `.env`.
    std::vector<std::string> directories;
    // Joined to the temp dir, so "" starts in the temp dir itself and "work/" tests a trailing
    // separator.
    std::string start;
    // Set with setenv before loading, so the loader finds these names already present.
    std::vector<std::pair<std::string, std::string>> preset; // already in the environment
    // Compared with dir / *loaded; nullopt means the load must fail, while the variables set
    // before the failure are still checked.
    std::optional<std::string> loaded;                       // the file reported, nullopt for an error
    // A nullopt value means the variable must be unset after loading, as VT_B in the nearest-file
    // case, which only the outer file defines.
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
};

// In the UTF-8 case the preset "bad\xFF" does not count as a value the environment wins with: VT_A
// is defined twice in the file and ends as "from-file", the second definition. In the last case
// the load fails at the prose line, yet API_URL from the line above stays set.
const LoadCase LOAD_CASES[] = {
    {"a file in a parent folder is found",
     {{".env", "VT_A=parent\n"}}, {"work/deeper"}, "work/deeper", {}, ".env", {{"VT_A", "parent"}}},
    {"the nearest file wins and is the only one read",
     {{".env", "VT_A=outer\nVT_B=outer\n"}, {"work/.env", "VT_A=inner\n"}}, {}, "work", {}, "work/.env",
     {{"VT_A", "inner"}, {"VT_B", std::nullopt}}},
    {"a folder named .env is passed over",
     {{".env", "VT_A=parent\n"}}, {"work/.env"}, "work", {}, ".env", {{"VT_A", "parent"}}},
    {"a start folder given with a trailing separator",
     {{"work/.env", "VT_A=here\n"}}, {}, "work/", {}, "work/.env", {{"VT_A", "here"}}},
    {"byte-order mark before the first variable",
     {{".env", "\xEF\xBB\xBFVT_A=1\nVT_B=2\n"}}, {}, "", {}, ".env", {{"VT_A", "1"}, {"VT_B", "2"}}},
    {"the file the save writes",
     {{".env", block("https://api.example.com/v1", "sk-or-v1-abc_123")}}, {}, "", {}, ".env",
     {{"API_URL", "https://api.example.com/v1"}, {"API_KEY", "sk-or-v1-abc_123"}}},
    {"CRLF line endings", {{".env", "VT_A=1\r\n\r\nVT_B=two words\r\n"}}, {}, "", {}, ".env",
     {{"VT_A", "1"}, {"VT_B", "two words"}}},
    {"a last line without line feed", {{".env", "VT_A=1\nVT_B=2"}}, {}, "", {}, ".env",
     {{"VT_A", "1"}, {"VT_B", "2"}}},
    {"what people write in .env files",
     {{".env",
       "# comment\n"
       "   # indented comment\n"
       "  \t \n"
       "export VT_A=exported\n"
       "VT_B='single # \"kept\" \\n'\n"
       "VT_C=\"line\\nbreak \\\"q\\\" back\\\\slash \\t\"\n"
       "VT_D=plain value # comment\n"
       "VT_E=no#comment\n"
       "  VT_F  =  spaced  \n"
       "VT_G=\n"
       "VT_H=\"quoted\" # trailing comment\n"
       "VT_I=a=b='c'\n"}},
     {}, "", {}, ".env",
     {{"VT_A", "exported"},
      {"VT_B", "single # \"kept\" \\n"},
      {"VT_C", "line\nbreak \"q\" back\\slash \\t"},
      {"VT_D", "plain value"},
      {"VT_E", "no#comment"},
      {"VT_F", "spaced"},
      {"VT_G", ""},
      {"VT_H", "quoted"},
      {"VT_I", "a=b='c'"}}},
    {"the environment wins over the file",
     {{".env", "API_URL=from-file\nAPI_KEY=from-file\n"}}, {}, "", {{"API_URL", "from-env"}}, ".env",
     {{"API_URL", "from-env"}, {"API_KEY", "from-file"}}},
    {"an empty value in the environment wins too",
     {{".env", "VT_A=from-file\n"}}, {}, "", {{"VT_A", ""}}, ".env", {{"VT_A", ""}}},
    {"a value that is not UTF-8 is replaced, by the last definition",
     {{".env", "VT_A=first\nVT_A=from-file\n"}}, {}, "", {{"VT_A", "bad\xFF"}}, ".env", {{"VT_A", "from-file"}}},
    {"the last of two definitions wins, as after an `echo VT_A=... >> .env`",
     {{".env", "VT_A=first\nVT_B=1\nVT_A=second\n"}}, {}, "", {}, ".env", {{"VT_A", "second"}, {"VT_B", "1"}}},
    {"the environment wins over the last definition too",
     {{".env", "VT_A=first\nVT_A=second\n"}}, {}, "", {{"VT_A", "env"}}, ".env", {{"VT_A", "env"}}},
    {"an unparsable line between URL and key",
     {{".env", "API_URL=http://u\nthis is not a definition\nAPI_KEY=k\n"}}, {}, "", {}, std::nullopt,
     {{"API_URL", "http://u"}, {"API_KEY", std::nullopt}}},
};

// All cases share one test, and each gets a new TempDir and a new guard, so files and variables
// from one case never reach the next.
TEST(LoadDotenvTest, Table) {
    for (const LoadCase& c : LOAD_CASES) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EnvGuard guard(VARIABLES);
        for (const auto& [path, text] : c.files) dir.write(path, text);
        for (const auto& path : c.directories) fs::create_directories(dir / path);
        // The last argument 1 overwrites any value the test process already had, so the preset is
        // exactly what the loader sees.
        for (const auto& [name, value] : c.preset) ::setenv(name.c_str(), value.c_str(), 1);

        const Result<fs::path> loaded = load_dotenv(dir / c.start);

        if (c.loaded) {
            // ASSERT returns from the whole test, so a case that fails here also skips every case
            // after it.
            ASSERT_TRUE(loaded.has_value()) << loaded.error().full_description();
            EXPECT_EQ(*loaded, dir / *c.loaded);
        } else {
            // A failed load has no path to compare; the expected variables below still show how
            // far the loading went.
            EXPECT_FALSE(loaded.has_value());
        }
        // env() gives nullopt for an unset variable, so "unset" and "set to empty" stay apart, as
        // in the empty-value case.
        for (const auto& [name, value] : c.expected) EXPECT_EQ(env(name.c_str()), value) << name;
    }
}

// Texts people write, read as python-dotenv and Node's dotenv both read
// them; where those two differ, the reader Varnel follows is named.
TEST(LoadDotenvTest, ReadsWhatOtherReadersAgreeOn) {
    // Each case is the text of a single `.env` and the values a reader that agrees with both
    // libraries gives it.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    } cases[] = {
        {"a key appended to the file", "API_KEY=sk-old\nAPI_KEY=sk-new\n", {{"API_KEY", "sk-new"}}},
        // python-dotenv reads "# paste your key here"; Node's dotenv and
        // shells read nothing.
        {"the template line", "API_KEY=   # paste your key here\nAPI_URL=\t# and the URL\n",
         {{"API_KEY", ""}, {"API_URL", ""}}},
        {"a certificate over several lines",
         "CERT=\"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\"\nAPI_KEY=sk-after\n",
         {{"CERT", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"}, {"API_KEY", "sk-after"}}},
        {"single quotes over several lines, CRLF", "VT_A='line 1\r\nline 2' # c\r\nVT_B=\"x\r\ny\"\r\nVT_C=3\r\n",
         {{"VT_A", "line 1\nline 2"}, {"VT_B", "x\ny"}, {"VT_C", "3"}}},
        {"names alone set nothing", "export DEBUG\nDEBUG\nVT_A # not yet\nAPI_KEY=k\n",
         {{"DEBUG", std::nullopt}, {"VT_A", std::nullopt}, {"API_KEY", "k"}}},
        {"names with - and ., or a digit first", "VT-A=1\nvt.b=2\n1VT=3\nAPI_KEY=k\n",
         {{"VT-A", "1"}, {"vt.b", "2"}, {"1VT", "3"}, {"API_KEY", "k"}}},
        {"export, blanks and comments", "  export   VT_A = spaced  \nVT_B=x   \t# c\nVT_C= \"q\" \nVT_D=''\n",
         {{"VT_A", "spaced"}, {"VT_B", "x"}, {"VT_C", "q"}, {"VT_D", ""}}},
        {"quotes inside a bare value", "VT_A=it's \"x\"\n", {{"VT_A", "it's \"x\""}}},
        // python-dotenv's choices: Node's dotenv cuts at any "#" and keeps
        // the backslash of \".
        {"a # inside a bare value", "VT_A=a#b\nVT_B=#x\n", {{"VT_A", "a#b"}, {"VT_B", "#x"}}},
        {"an escaped quote", "VT_A=\"a\\\"b\"\n", {{"VT_A", "a\"b"}}},
        // Node's dotenv's choices: python-dotenv expands ${...} and reads \t
        // as a tab.
        {"an expansion look-alike", "VT_A=${HOME}/x\n", {{"VT_A", "${HOME}/x"}}},
        {"a backslash t", "VT_A=\"a\\tb\"\n", {{"VT_A", "a\\tb"}}},
        {"a key copied with a no-break space, in a file of lone CRs",
         "API_URL=http://u\rVT_A=\"He said \"hi\"\"\rAPI_KEY=sk-abc123\u00a0\r",
         {{"API_URL", "http://u"}, {"VT_A", "He said \"hi\""}, {"API_KEY", "sk-abc123"}}},
        {"a Windows folder before the key", "OUT_DIR=\"C:\\Users\\me\\\"\nAPI_KEY=sk-after\n",
         {{"OUT_DIR", "C:\\Users\\me\\"}, {"API_KEY", "sk-after"}}},
    };
    // Every case here must load without error: the texts are all valid, only their readings
    // differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> names;
        // The guard covers exactly the names each case checks, among them DEBUG, CERT and OUT_DIR,
        // which VARIABLES does not list.
        for (const auto& [name, value] : c.expected) names.push_back(name);
        EnvGuard guard(names);
        dir.write(".env", c.text);

        const Result<fs::path> loaded = load_dotenv(dir.path());

        // EXPECT rather than ASSERT, so the values are still checked; the message, and with it
        // error(), is only evaluated when there is no value.
        EXPECT_TRUE(loaded.has_value()) << loaded.error().full_description();
        for (const auto& [name, value] : c.expected) EXPECT_EQ(env(name.c_str()), value) << name;
    }
}

// Every entry that does not fit ends the loading there; the lines before it
// count, the lines after it do not.
TEST(LoadDotenvTest, StopsAtTheFirstLineThatCannotBeParsed) {
    // Each line breaks a different rule: words after a bare name, a blank inside the name, no name
    // at all, a colon instead of "=", and bytes that are not UTF-8.
    const char* bad_lines[] = {
        "NAME followed by words",
        "BAD KEY=x",
        "=no key",
        "VT_B : a colon after a blank",
        "VT_B=not utf-8 \xFF",
    };
    for (const char* bad : bad_lines) {
        SCOPED_TRACE(bad);
        TempDir dir;
        EnvGuard guard(VARIABLES);
        // The bad line sits between two good ones, so the checks below see both sides of the stop:
        // VT_A before, VT_C after, and VT_B on the bad line itself.
        dir.write(".env", std::string("VT_A=before\n") + bad + "\nVT_C=after\n");

        // The load reports an error while keeping what it set before the bad line.
        EXPECT_FALSE(load_dotenv(dir.path()).has_value());

        EXPECT_EQ(env("VT_A"), "before");
        // Several bad lines mention VT_B; none of them may set it, even in part.
        EXPECT_EQ(env("VT_B"), std::nullopt);
        EXPECT_EQ(env("VT_C"), std::nullopt);
    }
}

// `work/.env` is a symbolic link to a file elsewhere: the search must follow it and read the file
// it points to.
TEST(LoadDotenvTest, LinkToAFileCounts) {
    TempDir dir;
    EnvGuard guard(VARIABLES);
    dir.write("shared/settings", "VT_A=linked\n");
    fs::create_directories(dir / "work");
    fs::create_symlink(dir / "shared/settings", dir / "work/.env");

    ASSERT_TRUE(load_dotenv(dir / "work").has_value());
    EXPECT_EQ(env("VT_A"), "linked");
}

// The search must not skip a folder it cannot look into and go on upward: from "locked" the
// parent's `.env` is not read.
TEST(LoadDotenvTest, AFolderThatCannotBeExaminedEndsTheSearch) {
    TempDir dir;
    EnvGuard guard(VARIABLES);
    // Others may read and enter the temp dir and read its `.env`, so the as_nobody child can reach
    // the parent file from "open".
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    dir.write(".env", "VT_A=parent\n");
    fs::permissions(dir / ".env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::create_directories(dir / "open");
    fs::create_directories(dir / "locked");
    // No permissions at all: the child cannot look inside "locked" to find out whether it holds a
    // `.env`.
    fs::permissions(dir / "locked", fs::perms::none);

    // Loads inside a child process, so the variable it sets never reaches this process; the result
    // is "loaded" or "error" followed by VT_A's value or "unset".
    auto search_from = [&](const char* start) {
        return in_child(ChildOptions().as_nobody(), [&] {
            const Result<fs::path> loaded = load_dotenv(dir / start);
            return std::string(loaded ? "loaded " : "error ") + env("VT_A").value_or("unset");
        });
    };
    // "open" has no `.env`, so the search moves up and loads the parent's file.
    EXPECT_EQ(search_from("open"), "loaded parent");
    EXPECT_EQ(search_from("locked"), "error unset");
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

class WriteCredentialsTest : public ::testing::Test {
protected:
    // Reads `.env` back as raw bytes, or nullopt when there is none, which the read-only test
    // compares against.
    [[nodiscard]] std::optional<std::string> dotenv() const { return read_text(dir_ / ".env"); }

    TempDir dir_;
};

// A brand-new file: an empty key is still written as its own line of the block, and no temporary
// file is left next to it.
TEST_F(WriteCredentialsTest, NewFileHoldsTheSixLinesForTheOwnerOnly) {
    ASSERT_TRUE(write_credentials(dir_.path(), "http://localhost:11434/v1/", "").has_value());

    EXPECT_EQ(dotenv(), block("http://localhost:11434/v1/", ""));
    EXPECT_EQ(mode_of(dir_ / ".env"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{".env"});
}

// The old file is readable by group and others (0644); after the save it must be 0600.
TEST_F(WriteCredentialsTest, ModeBecomesOwnerOnlyWhenTheOldFileWasNot) {
    dir_.write(".env", "OTHER=1\n");
    fs::permissions(dir_ / ".env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
    // Neither a lax nor a strict umask changes the mode.
    for (const mode_t mask : {0000, 0277}) {
        // 0277 would strip even the owner's write bit from a file created under it, so an expected
        // 0600 shows the mode is not left to the umask.
        const mode_t old_mask = ::umask(mask);
        const Result<void> written = write_credentials(dir_.path(), "u", "k");
        ::umask(old_mask);

        // The umask is put back before this assertion can end the test early, so a failure never
        // leaks the mask into later tests.
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(mode_of(dir_ / ".env"), fs::perms::owner_read | fs::perms::owner_write) << mask;
    }
}

// Every case overwrites the same `.env` in dir_ and saves the same new block, so only the
// surrounding lines differ.
TEST_F(WriteCredentialsTest, OtherLinesStayAndTheBlockTakesTheOldOnesPlace) {
    const std::string new_block = block("https://new/v1", "sk-new");
    const struct {
        const char* name;
        std::string old_text;
        std::string expected;
    } cases[] = {
        {"empty file", "", new_block},
        {"appended after a blank line", "FOO=1\n", "FOO=1\n\n" + new_block},
        {"a last line without line feed", "FOO=1", "FOO=1\n\n" + new_block},
        {"no second blank line", "FOO=1\n\n", "FOO=1\n\n" + new_block},
        {"old block in the middle",
         "FOO=1\n\n" + block("https://old/v1", "sk-old") + "\nBAR=2\n",
         "FOO=1\n\n" + new_block + "\nBAR=2\n"},
        {"old block at the top", block("o", "o") + "FOO=1\n", new_block + "FOO=1\n"},
        {"scattered definitions, with export",
         "export API_KEY=old\nFOO=1\n  API_URL = old\nBAR=2\n", new_block + "FOO=1\nBAR=2\n"},
        {"only the URL line", "A=1\nAPI_URL=old\nB=2\n", "A=1\n" + new_block + "B=2\n"},
        {"blank lines inside an old block go",
         "API_URL=a\n\n\nAPI_KEY=b\n\nFOO=1\n", new_block + "\nFOO=1\n"},
        {"CRLF lines are kept as they are",
         "FOO=1\r\nAPI_KEY=x\r\nBAR=2\r\n", "FOO=1\r\n" + new_block + "BAR=2\r\n"},
        {"lines ended by a lone CR are kept as they are",
         "FOO=1\rAPI_KEY=x\rBAR=2\r", "FOO=1\r" + new_block + "BAR=2\r"},
        {"a commented-out key is the user's", "# API_KEY=old\n", "# API_KEY=old\n\n" + new_block},
        {"similar names are the user's", "API_URL_2=x\nMY_API_KEY=y\n", "API_URL_2=x\nMY_API_KEY=y\n\n" + new_block},
        {"a lone comment like ours is the user's", "# API URL\nOTHER=1\n", "# API URL\nOTHER=1\n\n" + new_block},
        {"a header without definitions is ours", "# Varnel Configuration\n\nFOO=1\n", new_block + "\nFOO=1\n"},
        {"bytes that are not UTF-8 survive; the loader stops there, so the block goes above",
         "X=\xFF\xFE\n", new_block + "\nX=\xFF\xFE\n"},
    };
    // The names() check after each save also catches a temporary file left by any case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write(".env", c.old_text);

        ASSERT_TRUE(write_credentials(dir_.path(), "https://new/v1", "sk-new").has_value());

        EXPECT_EQ(dotenv(), c.expected);
        EXPECT_EQ(dir_.names(), std::vector<std::string>{".env"});
    }
}

// Values are written bare where every reader takes them as they are; a "#"
// is always quoted, since Node's dotenv cuts a bare value there.
TEST_F(WriteCredentialsTest, SavedValuesLoadBackUnchanged) {
    // The value given, then the form expected in the file: a value with "#" is wrapped in single
    // quotes, and the rest are written bare.
    const struct {
        std::string url, key;
        std::string written_url, written_key;
    } cases[] = {
        {"https://api.openai.com/v1", "sk-proj-AbC123_xyz", "https://api.openai.com/v1", "sk-proj-AbC123_xyz"},
        {"http://localhost:11434/v1/", "", "http://localhost:11434/v1/", ""},
        {"http://[::1]:8080/v1?x=1&y=2", "key=with=equals", "http://[::1]:8080/v1?x=1&y=2", "key=with=equals"},
        {"https://example.com/#anchor", "#starts-with-hash", "'https://example.com/#anchor'", "'#starts-with-hash'"},
        {"https://exämple.com/ключ", "ключ-🔑", "https://exämple.com/ключ", "ключ-🔑"},
        {"a b", "inner space", "a b", "inner space"},
        {"https://x/$HOME", "a=b#c", "https://x/$HOME", "'a=b#c'"},
    };
    for (const auto& [url, key, written_url, written_key] : cases) {
        SCOPED_TRACE(url);
        EnvGuard guard({"API_URL", "API_KEY"});
        // A first save with another key, as Enter on the URL screen does.
        ASSERT_TRUE(write_credentials(dir_.path(), url, "earlier").has_value());
        ASSERT_TRUE(write_credentials(dir_.path(), url, key).has_value());
        EXPECT_EQ(dotenv(), block(written_url, written_key));

        // Reading the file back must give the very strings that were saved, so writer and loader
        // are checked against each other.
        ASSERT_TRUE(load_dotenv(dir_.path()).has_value());
        EXPECT_EQ(env("API_URL"), url);
        EXPECT_EQ(env("API_KEY"), key);
    }
}

// Values that would not read back as plain text are quoted; whatever the
// user confirmed comes back at the next start, and the block stays six lines.
TEST_F(WriteCredentialsTest, OddValuesLoadBackUnchanged) {
    // Values with outer blanks, line breaks, quotes, CR, escape and control bytes, backslash
    // sequences, "$" forms and Unicode line separators; each must survive the save and the load
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"http://localhost:11434/v1/ ", ""},
        {"  http://x/v1", "sk-\nsecond line"},
        {"\"https://quoted/\"", "'single'"},
        {"https://x/ #not a comment", "ends with a backslash\\"},
        {"http://u:p@h/\r\n", "\x1b]0;title\x07\x7f\t"},
        {"\\n \\\" \\x1b", " $HOME ${X} "},
        {"https://exämple.com/ \u2028", "\xC2\x9B ключ 🔑\n"},
    };
    for (const auto& [url, key] : cases) {
        SCOPED_TRACE(url + "|" + key);
        EnvGuard guard({"API_URL", "API_KEY", "OTHER"});
        // A user line is written first so the block is appended after it, and the loader must
        // still read that line.
        dir_.write(".env", "OTHER=kept\n");
        ASSERT_TRUE(write_credentials(dir_.path(), url, key).has_value());
        const std::string text = dotenv().value_or("");
        // 8 line feeds: one ends "OTHER=kept", one is the blank line before the block, and six end
        // the block's lines; a raw line break written inside a value would raise the count.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;

        ASSERT_TRUE(load_dotenv(dir_.path()).has_value()) << text;
        EXPECT_EQ(env("API_URL"), url);
        EXPECT_EQ(env("API_KEY"), key);
        EXPECT_EQ(env("OTHER"), "kept");
    }
}

TEST_F(WriteCredentialsTest, ValuesThatAreNotTextAreRefused) {
    dir_.write(".env", "OTHER=1\n");
    // An embedded NUL (the length-3 constructor keeps it) and a lone 0xFF byte are both refused
    // with the same message.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xFF")}) {
        const Result<void> written = write_credentials(dir_.path(), bad, "k");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message(), "The URL or the key is not UTF-8 text");
    }
    // A refused save leaves the file exactly as it was.
    EXPECT_EQ(dotenv(), "OTHER=1\n");
}

// A save killed by SIGKILL leaves its temporary file behind: the next save
// in that folder removes it, and only what such a save leaves.
TEST_F(WriteCredentialsTest, TheNextSaveRemovesAKilledSavesTemporaryFile) {
    dir_.write(".env", "OTHER=1\n");
    // Of the names below, only this one is removed by the save; a shorter suffix, an extra
    // extension and a folder all stay.
    dir_.write(".env.varnel-Ab12Cd", "API_KEY=half a sa");
    dir_.write(".env.varnel-short", "the user's");
    dir_.write(".env.varnel-Ab12Cd.bak", "the user's");
    fs::create_directories(dir_ / ".env.varnel-Folder");

    ASSERT_TRUE(write_credentials(dir_.path(), "u", "k").has_value());

    EXPECT_EQ(dir_.names(), (std::vector<std::string>{".env", ".env.varnel-Ab12Cd.bak", ".env.varnel-Folder",
                                                      ".env.varnel-short"}));
    // The leftover's half-written API_KEY does not get in: the file is the old line, a blank line
    // and the new block.
    EXPECT_EQ(dotenv(), "OTHER=1\n\n" + block("u", "k"));
}

// `.env` is a folder holding a file: the save must fail, and neither the folder nor its contents
// may change.
TEST_F(WriteCredentialsTest, FolderNamedDotenvFailsAndStaysAsItWas) {
    dir_.write(".env/inside", "kept");

    const Result<void> written = write_credentials(dir_.path(), "u", "k");

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir_ / ".env"));
    EXPECT_EQ(read_text(dir_ / ".env/inside"), "kept");
    // No temporary file is left beside the folder either.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{".env"});
}

// The folder belongs to root (or to the test user) and the save runs as
// someone who may not write there.
TEST_F(WriteCredentialsTest, ReadOnlyFolderFailsAndCreatesNothing) {
    // Runs twice over the same dir_: first with no `.env`, then with an old one that is read-only
    // as well.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "with an old file" : "without a file");
        if (existing) dir_.write(".env", "FOO=1\n");
        // The folder becomes 0555, so the as_nobody child may enter and read it but not create,
        // rename or remove anything there.
        fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (existing) fs::permissions(dir_ / ".env", fs::perms::owner_read | fs::perms::others_read);

        const std::optional<std::string> outcome = in_child(ChildOptions().as_nobody(), [&] {
            const Result<void> written = write_credentials(dir_.path(), "u", "k");
            return written ? std::string("saved") : written.error().message();
        });

        // The error text alone is compared, which is the system's message for EACCES.
        EXPECT_EQ(outcome, "Permission denied");
        // Write access comes back to the owner so the checks below can run and the second pass can
        // write the old file.
        fs::permissions(dir_.path(), fs::perms::owner_all);
        EXPECT_EQ(dotenv(), existing ? std::optional<std::string>("FOO=1\n") : std::nullopt);
        EXPECT_EQ(dir_.names(), existing ? std::vector<std::string>{".env"} : std::vector<std::string>{});
    }
}

// Replacing a file that cannot be read would lose its other lines.
TEST_F(WriteCredentialsTest, UnreadableOldFileFailsAndIsKept) {
    // The folder is open to everyone (0777), so creating a temporary file there is possible and
    // the unreadable `.env` is the only obstacle.
    fs::permissions(dir_.path(), fs::perms::all);
    dir_.write(".env", "SECRET=1\n");
    fs::permissions(dir_ / ".env", fs::perms::none);

    const std::optional<std::string> outcome = in_child(ChildOptions().as_nobody(), [&] {
        const Result<void> written = write_credentials(dir_.path(), "u", "k");
        return written ? std::string("saved") : written.error().message();
    });

    // The save must fail rather than write a block without the old lines it could not read.
    EXPECT_EQ(outcome, "Permission denied");
    // The owner needs read access back to compare the kept text.
    fs::permissions(dir_ / ".env", fs::perms::owner_read);
    EXPECT_EQ(dotenv(), "SECRET=1\n");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{".env"});
}

// save_credentials works in the process's working directory, and on failure it writes a warning to
// stderr and returns that warning; value_or("saved") turns success into a string.
TEST_F(WriteCredentialsTest, SaveWritesIntoTheWorkingDirectoryOrWarns) {
    const fs::path errors = dir_ / "stderr";
    fs::create_directories(dir_ / "ok");
    fs::create_directories(dir_ / "blocked/.env");

    // The child starts in "ok" and sends its stderr to a file, so the empty stderr below shows
    // that a successful save prints nothing.
    ASSERT_EQ(in_child(ChildOptions().in(dir_ / "ok").errors_to(errors),
                       [] { return save_credentials("http://u/", "k").value_or("saved"); }),
              "saved");
    EXPECT_EQ(read_text(dir_ / "ok/.env"), block("http://u/", "k"));
    EXPECT_EQ(read_text(errors), "");

    // The warning is returned as it was written, to be written again later.
    ASSERT_EQ(in_child(ChildOptions().in(dir_ / "blocked").errors_to(errors),
                       [] { return save_credentials("http://u/", "k").value_or("saved"); }),
              "Warning: Failed to save credentials to .env file: Is a directory\n");
    // The stderr file holds exactly the returned warning, written once, including its final line
    // feed.
    EXPECT_EQ(read_text(errors), "Warning: Failed to save credentials to .env file: Is a directory\n");
    // The failed save leaves nothing beside the `.env` folder in "blocked".
    EXPECT_EQ(dir_.names("blocked"), std::vector<std::string>{".env"});
}

} // namespace
} // namespace varnel::dotenv
