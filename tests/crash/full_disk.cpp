// Preloaded into varnel by the crash test: the file named by FULL_DISK_FILE
// (matched by its inode, so its hard links count too) lies on a full disk of
// a file system that reserves no space ahead, as ext2: fallocate says it is
// not supported, and a write that reaches beyond FULL_DISK_ROOM bytes from
// the file's start is cut there, short first, then failing with ENOSPC.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/next_symbol.h"

namespace {

struct FullFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t room = -1; // none: no file is full
};

const FullFile& full_file() {
    static const FullFile file = [] {
        const char* path = std::getenv("FULL_DISK_FILE");
        const char* room = std::getenv("FULL_DISK_ROOM");
        struct stat info {};
        if (path == nullptr || room == nullptr || ::stat(path, &info) != 0) return FullFile{};
        return FullFile{info.st_dev, info.st_ino, static_cast<off_t>(std::atoll(room))};
    }();
    return file;
}

bool is_full(int fd) {
    const FullFile& full = full_file();
    struct stat info {};
    return full.room >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == full.device && info.st_ino == full.inode;
}

using varnel::testing_support::next_symbol;

ssize_t cut_write(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next_symbol<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (is_full(fd)) {
        const off_t room = full_file().room;
        if (offset >= room) {
            errno = ENOSPC;
            return -1;
        }
        if (offset + static_cast<off_t>(count) > room) count = static_cast<size_t>(room - offset);
    }
    return real(fd, buffer, count, offset);
}

int no_fallocate(int fd, int mode, off_t offset, off_t length) {
    static const auto real = next_symbol<int (*)(int, int, off_t, off_t)>("fallocate64");
    if (is_full(fd)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(fd, mode, offset, length);
}

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) { return cut_write(fd, buffer, count, offset); }
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    return cut_write(fd, buffer, count, offset);
}
int fallocate(int fd, int mode, off_t offset, off_t length) { return no_fallocate(fd, mode, offset, length); }
int fallocate64(int fd, int mode, off_t offset, off_t length) { return no_fallocate(fd, mode, offset, length); }

} // extern "C"
