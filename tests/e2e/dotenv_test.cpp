// The settings file as the user meets it: written on each confirmation,
// nothing else in it lost, failures only warned about, read at the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/dotenv_block.h"
#include "support/fake_service.h"

namespace varnel::e2e {
namespace {

using fake::FakeService;
namespace fs = std::filesystem;

using testing_support::block;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

constexpr std::string_view WARNING = "Warning: Failed to save credentials to .env file: ";

TEST(DotEnv, EachConfirmationWritesBothValuesReadableByTheOwnerOnly) {
    FakeService service;
    Varnel varnel(Options().set("API_URL", service.url()));
    const fs::path file = varnel.directory() / ".env";

    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    EXPECT_FALSE(fs::exists(file));
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    EXPECT_EQ(read_text(file), block(service.url(), ""));
    EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);

    varnel.send("sk-one two");
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(MODEL_SCREEN)) << varnel.describe();
    EXPECT_EQ(read_text(file), block(service.url(), "sk-one two"));
    EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(varnel.error_output(), "");
}

TEST(DotEnv, OtherLinesOfTheFileAreKeptInTheirOrder) {
    TempDir folder;
    const fs::path file = folder.path() / ".env";
    const std::string mine = "# my project\nDATABASE_URL=postgres://localhost/app\n\nexport PORT=8080\n";
    {
        std::ofstream out(file);
        out << "# my project\nDATABASE_URL=postgres://localhost/app\nAPI_URL=http://old.example/v1\n\n"
               "export PORT=8080\n";
    }
    // The environment wins over the file: the old URL is neither shown nor kept.
    Varnel varnel(Options().set("API_URL", "http://new.example/v1").set("API_KEY", "sk-k").in(folder.path()));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();

    std::string text = read_text(file).value_or("");
    const std::string saved = block("http://new.example/v1", "sk-k");
    const auto at = text.find(saved);
    ASSERT_NE(at, std::string::npos) << text;
    text.erase(at, saved.size());
    EXPECT_EQ(text, mine); // the rest, in order, and nothing else
    EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
}

// A folder the program cannot write in: as root, permissions stop nothing,
// so /proc, where nobody can create a file, stands in.
struct Unwritable {
    TempDir temp;
    fs::path path;
    Unwritable() : path(::geteuid() == 0 ? fs::path("/proc") : temp.path()) {
        if (::geteuid() != 0) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
    }
};

TEST(DotEnv, SavingFailsWithAWarningAndTheScreensMoveOn) {
    FakeService service;
    for (const std::string_view where : {"a directory named .env", "a folder that cannot be written"}) {
        SCOPED_TRACE(where);
        TempDir with_directory;
        fs::create_directory(with_directory.path() / ".env");
        Unwritable unwritable;
        const fs::path folder = where.starts_with("a directory") ? with_directory.path() : unwritable.path;

        Varnel varnel(Options().set("API_URL", service.url()).set("API_KEY", "sk-k").in(folder));
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ENTER);
        ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
        ASSERT_TRUE(varnel.wait_for_stderr(WARNING)) << varnel.describe();
        varnel.send(keys::ENTER);
        ASSERT_TRUE(varnel.wait_for_text(MODEL_SCREEN)) << varnel.describe();

        // One line per confirmation, each with the system's reason.
        const std::string warnings = varnel.error_output();
        const auto second = warnings.find(WARNING, 1);
        ASSERT_NE(second, std::string::npos) << warnings;
        EXPECT_TRUE(warnings.starts_with(WARNING)) << warnings;
        EXPECT_GT(second, WARNING.size() + 1) << warnings; // a reason follows
        EXPECT_TRUE(warnings.ends_with("\n")) << warnings;
        EXPECT_EQ(warnings.find('\n'), second - 1) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
        EXPECT_TRUE(fs::is_directory(with_directory.path() / ".env"));
    }
    EXPECT_FALSE(fs::exists("/proc/.env"));
}

// Another program holds the file locked: the save gives up after two seconds
// and the screens move on. The warning, written while the screen is up, goes
// with it; it is written again once the terminal is given back, so that it
// is still there on the normal screen after varnel has ended.
TEST(DotEnv, ASaveRefusedUnderALockIsReportedOnTheNormalScreenAfterExit) {
    TempDir folder;
    folder.write(".env", "OTHER=1\n");
    const int locked = ::open((folder / ".env").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    // Wide enough for the warning on one row; standard error is the terminal.
    Options options =
        Options().set("API_URL", "http://127.0.0.1:9/v1").set("API_KEY", "sk-k").in(folder.path()).size(132, 24);
    options.command = {"/bin/sh", "-c", R"("$VARNEL" 2>&1; echo "exit: $?")"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    terminal.send(keys::ENTER);
    ASSERT_TRUE(terminal.wait_for_text(KEY_SCREEN)) << terminal.describe();
    terminal.send(std::string(keys::ESC) + std::string(keys::ESC)); // back to the URL screen, then out
    ASSERT_TRUE(terminal.wait_for_text("exit: 0")) << terminal.describe();

    const Screen screen = terminal.screen();
    EXPECT_FALSE(screen.alternate);
    EXPECT_TRUE(screen.contains(std::string(WARNING) + "Another program kept the file locked")) << screen.dump();
    EXPECT_EQ(read_text(folder / ".env"), "OTHER=1\n");
    ::close(locked);
}

// Two saves fail; varnel ends. A warning written while the screen was up
// went with it only when standard error is the terminal: then, and only
// then, each is written again on the normal screen. Redirected, each stands
// once in its file.
TEST(DotEnv, AFailedSavesWarningIsRepeatedOnlyWhereTheScreenHidIt) {
    for (const bool on_the_terminal : {false, true}) {
        SCOPED_TRACE(on_the_terminal ? "standard error is the terminal" : "standard error is a pipe");
        TempDir folder;
        fs::create_directory(folder / ".env");
        Options options =
            Options().set("API_URL", "http://127.0.0.1:9/v1").set("API_KEY", "sk-k").in(folder.path()).size(132, 24);
        if (on_the_terminal) options.command = {"/bin/sh", "-c", R"("$VARNEL" 2>&1; echo "exit: $?")"};
        Varnel varnel(options);
        for (int save = 0; save < 2; ++save) {
            ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
            varnel.send(keys::ENTER);
            ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
            varnel.send(keys::ESC); // back to the URL screen
        }
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ESC);

        const std::string line = std::string(WARNING) + "Is a directory";
        auto count = [&](const std::string& text) {
            std::size_t found = 0;
            for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
            return found;
        };
        if (on_the_terminal) {
            ASSERT_TRUE(varnel.wait_for_text("exit: 0")) << varnel.describe();
            EXPECT_EQ(count(varnel.output()), 4U) << varnel.describe();
            EXPECT_TRUE(varnel.screen().contains(line)) << varnel.screen().dump();
        } else {
            ASSERT_TRUE(varnel.wait_exit().has_value()) << varnel.describe();
            EXPECT_EQ(varnel.error_output(), line + "\n" + line + "\n");
        }
    }
}

TEST(DotEnv, TheNextStartInTheSameFolderComesUpWithBothFieldsFilledIn) {
    FakeService service(FakeService::Options{.api_key = "sk-saved-key"});
    TempDir folder;
    {
        Varnel first(Options().in(folder.path()));
        ASSERT_TRUE(first.wait_for_text(URL_SCREEN)) << first.describe();
        first.send(backspaces(std::string_view("https://api.openai.com/v1").size()) + service.url() +
                   std::string(keys::ENTER));
        ASSERT_TRUE(first.wait_for_text(KEY_SCREEN)) << first.describe();
        first.send("sk-saved-key");
        first.send(keys::ENTER);
        ASSERT_TRUE(first.wait_for_text(MODEL_SCREEN)) << first.describe();
        first.send(keys::ESC); // back to the URL screen
        ASSERT_TRUE(first.wait_for_text(URL_SCREEN)) << first.describe();
        first.send(keys::ESC);
        ASSERT_TRUE(first.wait_exit().has_value()) << first.describe();
    }

    Varnel second(Options().in(folder.path()));
    ASSERT_TRUE(second.wait_for_text(URL_SCREEN)) << second.describe();
    const std::string debug = "DEBUG: Loaded API URL: " + service.url() + "\r\nDEBUG: Loaded API Key length: 12\r\n";
    EXPECT_NE(second.output().find(debug), std::string::npos) << second.output().substr(0, 300);
    EXPECT_EQ(second.screen().column_of(6, service.url() + " "), 3) << second.describe();
    second.send(keys::ENTER);
    ASSERT_TRUE(second.wait_for_text("************ ")) << second.describe();
    second.send(keys::ENTER);
    EXPECT_TRUE(second.wait_for_text(MODEL_SCREEN)) << second.describe(); // the key was the right one
}

// Whatever the user confirmed comes back at the next start: a value that
// would not read back as plain text is saved in double quotes with escapes.
TEST(DotEnv, OddValuesComeBackAtTheNextStart) {
    TempDir folder;
    const fs::path file = folder.path() / ".env";
    const std::string url = " http://127.0.0.1:1/v1 \"q\" #c \\ $HOME ключ\n";
    const std::string key = "sk- 'x'=#\\\r";
    // The URL in single quotes over two lines, as all three readers read it;
    // the key in Varnel's escapes, as no form serves all three.
    const std::string saved = block("' http://127.0.0.1:1/v1 \"q\" #c \\ $HOME ключ\n'", R"("sk- 'x'=#\\\r")");
    auto confirm_url_and_quit = [](Varnel& varnel) {
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ENTER);
        ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
        varnel.send(keys::ESC);
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ESC);
        ASSERT_TRUE(varnel.wait_exit().has_value()) << varnel.describe();
    };
    {
        Varnel first(Options().set("API_URL", url).set("API_KEY", key).in(folder.path()));
        confirm_url_and_quit(first);
        EXPECT_EQ(read_text(file), saved);
    }
    // Nothing in the environment: both values come from the file, and saving
    // them again writes the same bytes.
    Varnel second(Options().in(folder.path()));
    confirm_url_and_quit(second);
    EXPECT_NE(second.output().find("DEBUG: Loaded API Key length: 11\r\n"), std::string::npos)
        << second.output().substr(0, 300);
    EXPECT_EQ(read_text(file), saved);
    EXPECT_EQ(second.error_output(), "");
}

TEST(DotEnv, ALinkedFileStaysALinkAndItsTargetIsSaved) {
    TempDir folder;
    fs::create_directories(folder.path() / "work");
    fs::create_directories(folder.path() / "shared");
    const fs::path target = folder.path() / "shared/settings.env";
    {
        std::ofstream out(target);
        out << "FOO=1\n";
    }
    fs::create_symlink("../shared/settings.env", folder.path() / "work/.env");

    Varnel varnel(Options().set("API_URL", "http://x/v1").set("API_KEY", "sk-k").in(folder.path() / "work"));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();

    EXPECT_TRUE(fs::is_symlink(folder.path() / "work/.env"));
    EXPECT_EQ(read_text(target), "FOO=1\n\n" + block("http://x/v1", "sk-k"));
    EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(varnel.error_output(), "");
}

// Two varnel processes in one folder confirm the URL within a moment; the
// file has a second hard link, so it is rewritten in place. Its reads and
// writes are slowed down so that, unless one save waits for the other, the
// second reads the file while the first is writing it.
TEST(DotEnv, TwoSavesAtOnceEndAsOneWholeText) {
    TempDir folder;
    const fs::path file = folder.path() / ".env";
    const std::string mine_before = "# mine\nFOO=1\n";
    const std::string mine_after = "BAR=2\n";
    {
        std::ofstream out(file);
        out << mine_before << block("http://old/v1", "sk-old") << mine_after;
    }
    fs::create_hard_link(file, folder.path() / "linked.env");

    auto slowed = [&](const std::string& url) {
        return Options().set("API_URL", url).set("API_KEY", "sk-k").slow_io(file, 200).in(folder.path());
    };
    const std::string first_url = "http://first.example/v1";
    const std::string second_url = "http://second.example/v1/longer";
    Varnel first(slowed(first_url));
    Varnel second(slowed(second_url));
    ASSERT_TRUE(first.wait_for_text(URL_SCREEN)) << first.describe();
    ASSERT_TRUE(second.wait_for_text(URL_SCREEN)) << second.describe();
    first.send(keys::ENTER);
    std::this_thread::sleep_for(300ms); // the first is still reading the file
    second.send(keys::ENTER);
    ASSERT_TRUE(first.wait_for_text(KEY_SCREEN)) << first.describe();
    ASSERT_TRUE(second.wait_for_text(KEY_SCREEN)) << second.describe();

    const std::string text = read_text(file).value_or("");
    EXPECT_TRUE(text == mine_before + block(first_url, "sk-k") + mine_after ||
                text == mine_before + block(second_url, "sk-k") + mine_after)
        << text << "(" << std::count(text.begin(), text.end(), '\0') << " NUL bytes)";
    EXPECT_EQ(read_text(folder.path() / "linked.env"), text);
    EXPECT_EQ(first.error_output(), "");
    EXPECT_EQ(second.error_output(), "");
}

// The loader reads no file over 1 MiB: a save never writes one, and an
// existing one is left alone, each with a warning that says why.
TEST(DotEnv, AFileTheLoaderWouldNotReadIsNeitherWrittenNorReplaced) {
    constexpr std::size_t MIB = 1 << 20;
    const std::string url = "http://127.0.0.1:9/v1/" + std::string(200, 'u');
    const struct {
        const char* name;
        std::string old_text;
        std::string_view reason;
    } cases[] = {
        {"the saved text would be over the limit", "BIG=" + std::string(MIB - 100, 'x') + "\n",
         "The new text would be over 1 MiB, more than is read at start-up"},
        {"the file is over the limit already", "BIG=" + std::string(MIB, 'x') + "\n",
         "The file is over 1 MiB, more than is read at start-up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path file = folder.path() / ".env";
        {
            std::ofstream out(file);
            out << c.old_text;
        }
        Varnel varnel(Options().set("API_URL", url).set("API_KEY", "sk-k").in(folder.path()));
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ENTER);
        ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
        EXPECT_TRUE(varnel.wait_for_stderr("\n")) << varnel.describe();

        EXPECT_EQ(varnel.error_output(), std::string(WARNING) + std::string(c.reason) + "\n");
        EXPECT_TRUE(read_text(file) == c.old_text) << "the file was changed";
    }
}

// `cd` into a folder, then its parent loses the search permission: the
// folder's own `.env` is still the one loaded, and the one saved.
TEST(DotEnv, AFolderUnderAnUnsearchableParentLoadsAndSavesItsOwnFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run varnel as a user the parent folder shuts out";
    constexpr uid_t NOBODY = 65534;
    TempDir parent; // root's, mode 0700: nobody may not search it
    const fs::path work = parent.path() / "work";
    fs::create_directory(work);
    const std::string saved = block("http://from-the-file.example/v1", "sk-from-the-file");
    {
        std::ofstream out(work / ".env");
        out << saved;
    }
    for (const fs::path& path : {work, work / ".env"}) ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);

    Options options = Options().in(work);
    options.user = NOBODY;
    Varnel varnel(options);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    EXPECT_NE(varnel.output().find("DEBUG: Loaded API Key length: 16\r\n"), std::string::npos)
        << varnel.output().substr(0, 300);
    EXPECT_EQ(varnel.screen().column_of(6, "http://from-the-file.example/v1 "), 3) << varnel.describe();

    varnel.send(keys::ENTER);
    ASSERT_TRUE(varnel.wait_for_text(KEY_SCREEN)) << varnel.describe();
    EXPECT_EQ(read_text(work / ".env"), saved); // the key stays
    EXPECT_EQ(varnel.error_output(), "");
}

} // namespace
} // namespace varnel::e2e
