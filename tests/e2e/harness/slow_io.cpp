// Preloaded into varnel by the tests that need two saves of one file to
// overlap: every read, write and truncation of the file named by
// SLOW_IO_FILE (matched by its inode, so its hard links count too) first
// waits SLOW_IO_MS milliseconds.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/next_symbol.h"

namespace {

struct SlowFile {
    dev_t device = 0;
    ino_t inode = 0;
    long milliseconds = 0;
};

const SlowFile& slow_file() {
    static const SlowFile file = [] {
        SlowFile slow;
        const char* path = std::getenv("SLOW_IO_FILE");
        const char* ms = std::getenv("SLOW_IO_MS");
        struct stat info {};
        if (path == nullptr || ms == nullptr || ::stat(path, &info) != 0) return slow;
        return SlowFile{info.st_dev, info.st_ino, std::atol(ms)};
    }();
    return file;
}

void slow_down(int fd) {
    const SlowFile& slow = slow_file();
    struct stat info {};
    if (slow.milliseconds <= 0 || ::fstat(fd, &info) != 0) return;
    if (info.st_dev != slow.device || info.st_ino != slow.inode) return;
    timespec pause{slow.milliseconds / 1000, (slow.milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&pause, &pause) != 0) {
    }
}

using varnel::testing_support::next_symbol;

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    slow_down(fd);
    return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next_symbol<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    slow_down(fd);
    return real(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    slow_down(fd);
    return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next_symbol<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    slow_down(fd);
    return real(fd, buffer, count, offset);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next_symbol<int (*)(int, off_t)>("ftruncate");
    slow_down(fd);
    return real(fd, length);
}

} // extern "C"
