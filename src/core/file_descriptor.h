#pragma once

#include <utility>

#include "core/error.h"

namespace varnel {

// A file descriptor and whether to close it. A move hands it on and leaves
// -1 behind, so classes that hold one move by default. A borrowed descriptor
// (standard input, say) is used but never closed.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd), owned_(fd >= 0) {}
    static FileDescriptor borrowed(int fd) noexcept {
        FileDescriptor descriptor;
        descriptor.fd_ = fd;
        return descriptor;
    }
    ~FileDescriptor() { release(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            release();
            fd_ = std::exchange(other.fd_, -1);
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Closes an owned descriptor now, reporting what close says (a delayed
    // write error, say).
    Result<void> close();

private:
    void release() noexcept;

    int fd_ = -1;
    bool owned_ = false;
};

} // namespace varnel
