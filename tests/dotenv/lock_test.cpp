// How a save takes its locks where flock behaves otherwise than on a local
// disk, and writes the very file it locked. This program's own flock and
// read stand in front of the C library's: they pass every call through, but
// for a test that makes flock behave as NFS and CIFS do (byte-range locks
// behind flock, which fail with EBADF on a descriptor open for reading
// only), or fail outright, and one that makes another program put a new
// file in the old one's place just after the save has read it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <cerrno>

#include "dotenv/dotenv.h"
#include "support/dotenv_block.h"
#include "support/next_symbol.h"
#include "support/sandbox.h"

namespace {

enum class FlockMode : unsigned char { Local, NetworkFileSystem, Failing, NoLocks };
FlockMode flock_mode = FlockMode::Local;

// Once the file of this inode has been read to its end, `replacement` is
// renamed over `path`.
struct Swap {
    ino_t inode = 0;
    std::string replacement;
    std::string path;
};
Swap swap_after_read;

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = varnel::testing_support::next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t n = real(fd, buffer, count);
    struct stat info {};
    if (n == 0 && swap_after_read.inode != 0 && ::fstat(fd, &info) == 0 && info.st_ino == swap_after_read.inode) {
        swap_after_read.inode = 0;
        std::rename(swap_after_read.replacement.c_str(), swap_after_read.path.c_str());
    }
    return n;
}

extern "C" int flock(int fd, int operation) {
    static const auto real = varnel::testing_support::next_symbol<int (*)(int, int)>("flock");
    switch (flock_mode) {
    case FlockMode::Local: break;
    case FlockMode::NetworkFileSystem:
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY && (operation & LOCK_UN) == 0) {
            errno = EBADF;
            return -1;
        }
        break;
    case FlockMode::Failing: errno = EIO; return -1;
    case FlockMode::NoLocks: errno = ENOLCK; return -1;
    }
    return real(fd, operation);
}

namespace varnel::dotenv {
namespace {

using namespace testing_support;

class FlockModeGuard {
public:
    explicit FlockModeGuard(FlockMode mode) { flock_mode = mode; }
    ~FlockModeGuard() { flock_mode = FlockMode::Local; }
    FlockModeGuard(const FlockModeGuard&) = delete;
    FlockModeGuard& operator=(const FlockModeGuard&) = delete;
};

// Another program holds `.env` locked, or nobody does: a save waits for the
// holder (and gives up after two seconds) on NFS as on a local disk; a lock
// that fails for another reason than the file system having none fails the
// save, and the file stays as it was.
TEST(SaveLocksTest, HoldOnNetworkFileSystemsAndFailWhenTheyCannotBeTaken) {
    const struct {
        const char* name;
        FlockMode mode;
        bool held_by_another;
        const char* outcome;
    } cases[] = {
        {"local, held", FlockMode::Local, true, "Another program kept the file locked"},
        {"NFS, held", FlockMode::NetworkFileSystem, true, "Another program kept the file locked"},
        {"NFS, free", FlockMode::NetworkFileSystem, false, "saved"},
        {"no locks on this file system", FlockMode::NoLocks, false, "saved"},
        {"a lock that fails", FlockMode::Failing, false, "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(".env", "OTHER=1\n");
        const int holder = ::open((dir / ".env").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        if (c.held_by_another) {
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }

        const FlockModeGuard mode(c.mode);
        const Result<void> saved = write_credentials(dir.path(), "u", "k");

        EXPECT_EQ(saved ? std::string("saved") : saved.error().message(), c.outcome);
        EXPECT_EQ(read_text(dir / ".env"),
                  std::string(c.outcome) == "saved" ? "OTHER=1\n\n" + block("u", "k") : "OTHER=1\n");
        ::close(holder);
    }
}

// Another program puts a new `.env` in place between the save's read and its
// write (a rename does not wait for a lock). A file rewritten in place is
// written through the descriptor it was read and locked through: the new
// file stays as that program wrote it, and the file the save read, still
// reachable through its other link, gets the new text.
TEST(SaveLocksTest, TheFileRewrittenInPlaceIsTheFileLockedAndRead) {
    TempDir dir;
    dir.write(".env", "OTHER=1\n");
    fs::create_hard_link(dir / ".env", dir / "elsewhere");
    dir.write("replacement", "REPLACED=1\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir / ".env").c_str(), &info), 0);
    swap_after_read = {info.st_ino, (dir / "replacement").string(), (dir / ".env").string()};

    const Result<void> saved = write_credentials(dir.path(), "u", "k");
    swap_after_read = {};

    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(read_text(dir / ".env"), "REPLACED=1\n");
    EXPECT_EQ(read_text(dir / "elsewhere"), "OTHER=1\n\n" + block("u", "k"));
}

} // namespace
} // namespace varnel::dotenv
