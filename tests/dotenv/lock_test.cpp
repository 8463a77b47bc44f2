// How a save takes its locks where flock behaves otherwise than on a local
// disk. This program's own flock stands in front of the C library's: it
// passes every call through, but for a test that makes it behave as NFS and
// CIFS do (byte-range locks behind flock, which fail with EBADF on a
// descriptor open for reading only), or fail outright.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "dotenv/dotenv.h"
#include "support/dotenv_block.h"
#include "support/next_symbol.h"
#include "support/sandbox.h"

namespace {

enum class FlockMode : unsigned char { Local, NetworkFileSystem, Failing, NoLocks };
FlockMode flock_mode = FlockMode::Local;

} // namespace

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

namespace varnel {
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

} // namespace
} // namespace varnel
