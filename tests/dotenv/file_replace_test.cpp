// How a save lands on the disk: links, owners, folders that take no new file,
// and a disk that fills up part-way.

#include "dotenv/file_replace.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "support/dotenv_block.h"
#include "support/sandbox.h"
#include "dotenv/dotenv.h"

namespace varnel::dotenv {
namespace {

using namespace testing_support;

// The uid that the tests give files and folders to when they need an owner other than root; the
// cases that run "as nobody" save under this owner.
constexpr uid_t NOBODY = 65534;
// The mode every saved file must end with, 0600, whatever mode the file had before.
constexpr fs::perms OWNER_ONLY = fs::perms::owner_read | fs::perms::owner_write;
// 0755: only the owner can add files, while group and others can still walk through. This lets a
// process running as another user reach a file without being able to create one beside it.
constexpr fs::perms OPEN_FOLDER = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;


// The parts of a stat result the tests compare. A new inode means the file was replaced by a
// rename; the same inode, owner and link count mean it was rewritten in place.
struct FileInfo {
    ino_t inode = 0;
    uid_t owner = 0;
    nlink_t links = 0;
};

// `::stat` follows symbolic links, so a link reports its target's inode. A missing or dangling
// path gives all zeros rather than an error.
FileInfo info_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_uid, info.st_nlink};
}

// Turns a save into one string, "saved" or the error's message, so that outcomes from the child
// process and from the test process compare the same way.
std::string outcome_of(const Result<void>& result) { return result ? "saved" : result.error().message(); }

// The outcome of saving "u" and "k" into `work`, by root or by nobody, in a
// child process.
std::optional<std::string> save_into(const fs::path& work, bool as_nobody) {
    return in_child(as_nobody ? ChildOptions().as_nobody() : ChildOptions(),
                    [&] { return outcome_of(write_credentials(work, "u", "k")); });
}

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Handing files and folders to another uid with chown needs root, so the whole fixture is
        // skipped for any other user.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
        // Opens the fixture's top folder to group and others so a child running as NOBODY can
        // reach the folders made below it.
        fs::permissions(dir_.path(), OPEN_FOLDER);
    }

    // A folder of `owner` that only its owner may write in.
    [[nodiscard]] fs::path folder(const std::string& name, uid_t owner) const {
        fs::create_directories(dir_ / name);
        fs::permissions(dir_ / name, OPEN_FOLDER);
        // ADD_FAILURE rather than ASSERT, because a fatal assertion cannot be used in a function
        // that returns a value; the test goes on and still fails.
        if (::chown((dir_ / name).c_str(), owner, owner) != 0) ADD_FAILURE() << "chown " << name;
        return dir_ / name;
    }

    void give(const fs::path& file, uid_t owner) const {
        if (::chown(file.c_str(), owner, owner) != 0) ADD_FAILURE() << "chown " << file;
    }

    TempDir dir_;
};

// The link stays; its target gets the block beside its other lines, in one
// step (a new inode) made in the target's folder, with nothing left behind.
TEST_F(FileReplaceTest, LinkStaysALinkAndItsTargetIsReplaced) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, where it points
        bool target_exists;
    } cases[] = {
        {"relative link to a file elsewhere", {{"work/.env", "../shared/settings"}}, true},
        {"absolute link", {{"work/.env", "@/shared/settings"}}, true},
        {"chain of two links", {{"work/.env", "../chain"}, {"chain", "shared/settings"}}, true},
        {"dangling link", {{"work/.env", "../shared/settings"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sandbox;
        // The sandbox must be searchable by NOBODY, or the child cannot follow the link at all.
        fs::permissions(sandbox.path(), OPEN_FOLDER);
        // The link's folder takes no new file from the saving user: the
        // temporary file must go beside the target.
        fs::create_directories(sandbox / "work");
        fs::permissions(sandbox / "work", OPEN_FOLDER);
        fs::create_directories(sandbox / "shared");
        // NOBODY owns "shared", so it is the only folder where the saving user can create the
        // temporary file. "work" stays root's.
        give(sandbox / "shared", NOBODY);
        if (c.target_exists) {
            sandbox.write("shared/settings", "FOO=1\n");
            give(sandbox / "shared/settings", NOBODY);
        }
        for (const auto& [link, to] : c.links) {
            // A leading "@/" marks a path to make absolute. For example,
            // "@/shared/settings".substr(2) is "shared/settings", joined to the sandbox. Other
            // targets are stored as written, relative to the link's own folder.
            const fs::path target = to.starts_with('@') ? sandbox / to.substr(2) : fs::path(to);
            fs::create_symlink(target, sandbox / link);
        }
        // For the dangling case, this is all zeros and is never compared.
        const FileInfo before = info_of(sandbox / "shared/settings");

        EXPECT_EQ(in_child(ChildOptions().as_nobody(),
                           [&] { return outcome_of(write_credentials(sandbox / "work", "u", "k")); }),
                  "saved");

        EXPECT_TRUE(fs::is_symlink(sandbox / "work/.env"));
        // An existing file keeps its lines, then gets a blank line and the block. A dangling link
        // creates its target holding only the block.
        EXPECT_EQ(read_text(sandbox / "shared/settings"), (c.target_exists ? "FOO=1\n\n" : "") + block("u", "k"));
        EXPECT_EQ(mode_of(sandbox / "shared/settings"), OWNER_ONLY);
        if (c.target_exists) {
            // A new inode shows the target was replaced by a rename, not rewritten.
            EXPECT_NE(info_of(sandbox / "shared/settings").inode, before.inode);
        }
        // Only the target remains in each folder: no temporary file survives, and the link is not
        // turned into a regular file.
        EXPECT_EQ(sandbox.names("shared"), std::vector<std::string>{"settings"});
        EXPECT_EQ(sandbox.names("work"), std::vector<std::string>{".env"});
    }
}

TEST_F(FileReplaceTest, ALoopOfLinksFails) {
    // The two links point at each other, so resolving ".env" never reaches a file and the save
    // must stop with ELOOP's message.
    fs::create_symlink("b", dir_ / ".env");
    fs::create_symlink(".env", dir_ / "b");

    const Result<void> written = write_credentials(dir_.path(), "u", "k");

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "Too many levels of symbolic links");
}

// The file keeps its inode, so its other links see the new text and its
// owner stays; it still ends up owner-only.
TEST_F(FileReplaceTest, FileIsRewrittenInPlaceWhenItCannotBeReplaced) {
    const struct {
        const char* name;
        bool hard_link;
        uid_t file_owner;
        uid_t folder_owner;
        bool as_nobody;
    } cases[] = {
        {"another hard link", true, 0, 0, false},
        {"another owner", false, NOBODY, 0, false},
        {"a folder that takes no new file", false, NOBODY, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = folder(c.name, c.folder_owner);
        // The old values are longer than "u" and "k". The in-place rewrite therefore shrinks the
        // file, and the exact comparison below also checks that the old tail was cut off.
        const std::string old_text = "# mine\nFOO=1\n" + block("old-url-that-is-long", "old-key-that-is-long") + "BAR=2\n";
        const std::string expected = "# mine\nFOO=1\n" + block("u", "k") + "BAR=2\n";
        dir_.write(work / ".env", old_text);
        // This starts at 0640, so the check below shows the save narrows the mode even when it
        // keeps the inode.
        fs::permissions(work / ".env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        give(work / ".env", c.file_owner);
        // The second name lives outside `work`, so the folder listing below still holds only
        // ".env". Rewriting in place is what lets this link see the new text.
        if (c.hard_link) fs::create_hard_link(work / ".env", dir_ / "elsewhere");
        const FileInfo before = info_of(work / ".env");

        EXPECT_EQ(save_into(work, c.as_nobody), "saved");

        EXPECT_EQ(read_text(work / ".env"), expected);
        EXPECT_EQ(mode_of(work / ".env"), OWNER_ONLY);
        const FileInfo after = info_of(work / ".env");
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.owner, c.file_owner);
        EXPECT_EQ(after.links, before.links);
        if (c.hard_link) {
            EXPECT_EQ(read_text(dir_ / "elsewhere"), expected);
        }
        EXPECT_EQ(dir_.names(work.filename()), std::vector<std::string>{".env"});
        // Freed so the name is not left pointing at this case's file once the loop moves on.
        if (c.hard_link) fs::remove(dir_ / "elsewhere");
    }
}

// A user who took the owner's write permission away keeps the file as it is,
// whoever saves and whichever way the save would go: rename over it, or
// rewrite it in place (which root could).
TEST_F(FileReplaceTest, AFileItsOwnerMayNotWriteIsLeftAlone) {
    const struct {
        const char* name;
        uid_t owner;
        fs::perms mode;
        bool hard_link;
        bool as_nobody;
    } cases[] = {
        {"root saves its own 0400 file", 0, fs::perms::owner_read, false, false},
        {"root saves a hard-linked 0444 file", 0,
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true, false},
        {"root saves another user's 0444 file", NOBODY,
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false, false},
        {"another user saves its own 0400 file in its own folder", NOBODY, fs::perms::owner_read, false, true},
        {"root saves a file only its group may write", NOBODY, fs::perms::owner_read | fs::perms::group_write, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = folder(c.name, c.owner);
        const std::string old_text = "# guarded\n" + block("old", "old");
        dir_.write(work / ".env", old_text);
        give(work / ".env", c.owner);
        fs::permissions(work / ".env", c.mode);
        // This link sits inside `work`, so the expected listing for this case has two names.
        if (c.hard_link) fs::create_hard_link(work / ".env", work / "elsewhere");
        const FileInfo before = info_of(work / ".env");

        // Each case must be refused, even root's, which the kernel alone would let write. The
        // checks below show neither a rename nor an in-place rewrite touched the file.
        EXPECT_EQ(save_into(work, c.as_nobody), "Permission denied");

        EXPECT_EQ(read_text(work / ".env"), old_text);
        EXPECT_EQ(mode_of(work / ".env"), c.mode);
        EXPECT_EQ(info_of(work / ".env").inode, before.inode);
        const std::vector<std::string> names =
            c.hard_link ? std::vector<std::string>{".env", "elsewhere"} : std::vector<std::string>{".env"};
        EXPECT_EQ(dir_.names(work.filename()), names);
    }
}

// A full disk, as the kernel reports it to a process over its file-size
// limit: whatever step fails, the old text stays whole.
TEST_F(FileReplaceTest, AWriteThatFailsLeavesTheOldTextWhole) {
    // The padding makes the old text about 2000 bytes, so the limit below stays just above its
    // size.
    const std::string padding(2000, '#');
    const std::string old_text = padding + "\nFOO=1\n" + block("u", "k");
    const struct {
        const char* name;
        bool hard_link;
        std::string url;
        std::optional<std::string> expected; // nullopt: the save fails
    } cases[] = {
        {"growing through a temporary file, then in place", false, "https://a-longer-url/v1", std::nullopt},
        {"growing in place", true, "https://a-longer-url/v1", std::nullopt},
        {"shrinking in place needs no new space", true, "",
         padding + "\nFOO=1\n" + block("", "k")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sandbox;
        sandbox.write(".env", old_text);
        if (c.hard_link) fs::create_hard_link(sandbox / ".env", sandbox / "other");

        const std::optional<std::string> outcome = in_child(ChildOptions(), [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Writes may reach only 8 bytes past the old size. The longer URL adds about 22 bytes,
            // so growing fails; an empty URL shrinks the text, so it fits.
            const rlimit limit{old_text.size() + 8, old_text.size() + 8};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
            return outcome_of(write_credentials(sandbox.path(), c.url, "k"));
        });

        EXPECT_EQ(outcome, c.expected ? "saved" : "File too large");
        // On failure the file must hold the old text byte for byte. On success it must hold the
        // shorter text.
        EXPECT_EQ(read_text(sandbox / ".env"), c.expected.value_or(old_text));
        const std::vector<std::string> names =
            c.hard_link ? std::vector<std::string>{".env", "other"} : std::vector<std::string>{".env"};
        // No temporary file is left beside ".env" after a failed step.
        EXPECT_EQ(sandbox.names(), names);
    }
}

TEST(TempFileTest, IsRemovedUnlessCommitted) {
    TempDir dir;
    {
        Result<TempFile> temp = TempFile::create(dir / "settings");
        ASSERT_TRUE(temp.has_value());
        // While the TempFile lives, its file exists under some name in the same folder, whatever
        // that name is.
        EXPECT_EQ(dir.names().size(), 1U);
    }
    // Dropping an uncommitted TempFile at the end of the scope deletes its file.
    EXPECT_TRUE(dir.names().empty());

    Result<TempFile> temp = TempFile::create(dir / "settings");
    ASSERT_TRUE(temp.has_value());
    ASSERT_EQ(::write(temp->fd(), "x", 1), 1);
    // commit_as puts the temporary file under the final name, leaving one entry with the written
    // byte and the 0600 mode.
    ASSERT_TRUE(temp->commit_as(dir / "settings").has_value());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"settings"});
    EXPECT_EQ(read_text(dir / "settings"), "x");
    EXPECT_EQ(mode_of(dir / "settings"), OWNER_ONLY);
}

TEST(ReadRegularFileTest, RefusesWhatIsNoSettingsFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // One byte over MAX_FILE_SIZE is enough to be refused.
    dir.write("big", std::string(MAX_FILE_SIZE + 1, 'x'));
    fs::create_directories(dir / "folder");

    EXPECT_EQ(read_regular_file(dir / "fifo").error().message(), "Not a regular file");
    EXPECT_EQ(read_regular_file(dir / "big").error().message(), "The file is over 1 MiB, more than is read at start-up");
    EXPECT_EQ(read_regular_file(dir / "folder").error().message(), "Is a directory");
    // A missing path gives the system's ENOENT message rather than one of the reader's own.
    EXPECT_EQ(read_regular_file(dir / "missing").error().message(), "No such file or directory");
}

} // namespace
} // namespace varnel::dotenv
