// A save watched at its file calls from inside this program, whose own
// mkostemp, fchmod, fallocate, pwrite, ftruncate, fsync, rename and unlink
// stand in front of the C library's. They pass every call through, but for a
// test that raises SIGHUP just after the nth of them, in a child process; one
// that puts `.env` on a full disk; and they keep track of what was written
// and not yet written to disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dotenv/dotenv.h"
#include "support/dotenv_block.h"
#include "support/next_symbol.h"
#include "support/save_cases.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file by its device and inode: its links and descriptors are the same file.
using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> id_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::optional<FileId> id_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

struct Watch {
    int calls = 0;        // of the functions below, since the last reset
    int signal_after = 0; // SIGHUP is raised just after this call; 0: never

    // The file on a full disk of a file system that reserves no space ahead,
    // as ext2: fallocate is not supported there, and a write that reaches
    // beyond `room` bytes from the file's start is cut there, short first,
    // then failing with ENOSPC.
    std::optional<FileId> full;
    off_t room = 0;

    // Files written to, or folders whose names changed, since they were last
    // written to disk; and every file renamed while it was one of them.
    std::set<FileId> not_on_disk;
    std::vector<std::string> renamed_before_on_disk;
};
Watch watch;

// Each watched call ends here, its effect in place, its errno kept.
void called() {
    const int saved_errno = errno;
    if (++watch.calls == watch.signal_after) ::raise(SIGHUP);
    errno = saved_errno;
}

void written(int fd) {
    if (const auto id = id_of(fd)) watch.not_on_disk.insert(*id);
}

void synced(int fd) {
    if (const auto id = id_of(fd)) watch.not_on_disk.erase(*id);
}

using varnel::testing_support::next_symbol;

} // namespace

extern "C" int mkostemp(char* name, int flags) {
    static const auto real = next_symbol<int (*)(char*, int)>("mkostemp");
    const int fd = real(name, flags);
    called();
    return fd;
}

extern "C" int fchmod(int fd, mode_t mode) {
    static const auto real = next_symbol<int (*)(int, mode_t)>("fchmod");
    const int done = real(fd, mode);
    called();
    return done;
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    static const auto real = next_symbol<int (*)(int, int, off_t, off_t)>("fallocate");
    int done = -1;
    if (watch.full && id_of(fd) == watch.full) {
        errno = EOPNOTSUPP;
    } else {
        done = real(fd, mode, offset, length);
    }
    called();
    return done;
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next_symbol<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    ssize_t done = -1;
    if (watch.full && id_of(fd) == watch.full && offset >= watch.room) {
        errno = ENOSPC;
    } else {
        if (watch.full && id_of(fd) == watch.full) {
            count = std::min(count, static_cast<size_t>(watch.room - offset));
        }
        done = real(fd, buffer, count, offset);
        if (done > 0) written(fd);
    }
    called();
    return done;
}

extern "C" int ftruncate(int fd, off_t length) {
    static const auto real = next_symbol<int (*)(int, off_t)>("ftruncate");
    const int done = real(fd, length);
    if (done == 0) written(fd);
    called();
    return done;
}

extern "C" int fsync(int fd) {
    static const auto real = next_symbol<int (*)(int)>("fsync");
    const int done = real(fd);
    if (done == 0) synced(fd);
    called();
    return done;
}

extern "C" int fdatasync(int fd) {
    static const auto real = next_symbol<int (*)(int)>("fdatasync");
    const int done = real(fd);
    if (done == 0) synced(fd);
    called();
    return done;
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next_symbol<int (*)(const char*, const char*)>("rename");
    if (const auto id = id_of(fs::path(from)); id && watch.not_on_disk.contains(*id)) {
        watch.renamed_before_on_disk.emplace_back(fs::path(from).filename().string());
    }
    const int done = real(from, to);
    const fs::path folder = fs::path(to).parent_path();
    if (done == 0) {
        if (const auto id = id_of(folder.empty() ? fs::path(".") : folder)) watch.not_on_disk.insert(*id);
    }
    called();
    return done;
}

extern "C" int unlink(const char* path) {
    static const auto real = next_symbol<int (*)(const char*)>("unlink");
    const int done = real(path);
    called();
    return done;
}

namespace varnel::dotenv {
namespace {

using namespace testing_support;
using ::testing::Each;
using ::testing::IsEmpty;

using Case = SaveCase;
const auto& CASES = SAVE_CASES;

// `.env` in a folder of its own, its other link (if any) outside it.
class Folder {
public:
    explicit Folder(const Case& c) : case_(c), work_(root_ / "work") { reset(); }
    // As before the save, once more.
    void reset() const {
        fs::remove_all(work_);
        fs::remove(root_ / "elsewhere");
        fs::create_directory(work_);
        if (case_.old_text) {
            root_.write("work/.env", *case_.old_text);
            fs::permissions(env(), fs::perms::owner_read | fs::perms::owner_write);
            if (case_.hard_link) fs::create_hard_link(env(), root_ / "elsewhere");
        }
    }
    [[nodiscard]] const fs::path& work() const { return work_; }
    [[nodiscard]] fs::path env() const { return work_ / ".env"; }
    [[nodiscard]] std::vector<std::string> names() const { return root_.names("work"); }

private:
    const Case& case_;
    TempDir root_;
    fs::path work_;
};

// Watches the next save of `folder`, with SIGHUP raised just after its nth
// watched call (0: never).
void watch_save(const Case& c, const Folder& folder, int n) {
    watch = Watch{};
    if (c.full_disk) {
        watch.full = id_of(folder.env());
        watch.room = static_cast<off_t>(c.old_text->size());
    }
    watch.signal_after = n;
}

std::string save_into(const Folder& folder) {
    const Result<void> saved = write_credentials(folder.work(), NEW_URL, NEW_KEY);
    return saved ? "saved" : saved.error().message();
}

// How a save in a child process ended: by a signal, or with what it said.
struct Ending {
    int signal = 0; // none: the save returned
    std::string said;
};

// Saves in a child process, with SIGHUP raised just after the nth watched
// call of the save: a closed terminal window, at that moment.
Ending save_with_sighup_after(int n, const Case& c, const Folder& folder) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {.said = "no pipe"};
    const pid_t pid = ::fork();
    if (pid < 0) return {.said = "no fork"};
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // As varnel meets it, whatever the test runner left.
        ::signal(SIGHUP, SIG_DFL);
        sigset_t hangup;
        sigemptyset(&hangup);
        sigaddset(&hangup, SIGHUP);
        ::sigprocmask(SIG_UNBLOCK, &hangup, nullptr);
        watch_save(c, folder, n);
        const std::string said = save_into(folder);
        const bool sent = ::write(pipe_fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(sent ? 0 : 2);
    }
    ::close(pipe_fds[1]);
    Ending ending;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        ending.said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

// A signal that ends varnel during a save, at any of its file calls, leaves
// `.env` with the old text or the new one, and no copy of the key in a
// temporary file beside it; on a full disk, a rewrite in place that failed
// part-way is undone before the signal is let through. The save is made
// once here to count its calls, then once per call in a child process that
// the signal ends. A new file is written as the temporary file is, and
// growing in place passes through no state between the old text and the new.
TEST(SaveSignalled, AtEveryCallLeavesTheOldOrTheNewTextAndNoTemporaryFile) {
    for (const Case* c : {&CASES[1], &CASES[2], &CASES[4]}) {
        SCOPED_TRACE(c->name);
        const Folder folder(*c);
        watch_save(*c, folder, 0);
        EXPECT_EQ(save_into(folder), c->full_disk ? "No space left on device" : "saved");
        const int calls = watch.calls;
        watch = Watch{};
        EXPECT_EQ(read_text(folder.env()), c->full_disk ? c->old_text : c->new_text());
        EXPECT_GE(calls, 2) << "the save's calls were not seen";

        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("SIGHUP after call " + std::to_string(n));
            folder.reset();
            const Ending ending = save_with_sighup_after(n, *c, folder);
            EXPECT_EQ(ending.signal, SIGHUP) << ending.said;
            const std::optional<std::string> text = read_text(folder.env());
            EXPECT_TRUE(text == c->old_text || c->is_new(text)) << text.value_or("(no file)");
            EXPECT_THAT(folder.names(), Each(std::string(".env")));
        }
    }
}

// A save reported as done is on disk: the new text is written to disk before
// it takes the old one's place, and the folder after its new name, so that a
// power cut then leaves the new text, never an empty or partial file.
TEST(SaveOnDisk, EverySaveReportedAsDoneIsOnDisk) {
    for (const Case& c : CASES) {
        if (c.full_disk) continue; // no save is reported as done there
        SCOPED_TRACE(c.name);
        const Folder folder(c);
        watch_save(c, folder, 0);

        ASSERT_EQ(save_into(folder), "saved");

        EXPECT_EQ(read_text(folder.env()), c.new_text());
        EXPECT_THAT(watch.renamed_before_on_disk, IsEmpty());
        EXPECT_FALSE(watch.not_on_disk.contains(*id_of(folder.env()))) << "the text is not on disk";
        EXPECT_FALSE(watch.not_on_disk.contains(*id_of(folder.work()))) << "its name is not on disk";
        watch = Watch{};
    }
}

} // namespace
} // namespace varnel::dotenv
