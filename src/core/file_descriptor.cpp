#include "core/file_descriptor.h"

#include <cerrno>

#include <unistd.h>

namespace varnel {

void FileDescriptor::release() noexcept {
    if (owned_) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

Result<void> FileDescriptor::close() {
    const bool owned = std::exchange(owned_, false);
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails: never retry.
    if (owned && ::close(fd) != 0) return fail(errno_error(errno));
    return {};
}

} // namespace varnel
