#include "term/io.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace varnel::term {

namespace {

// A stalled reader (a terminal whose output is not drained) is given up on
// after this long.
constexpr int WRITE_STALL_MS = 10'000;

} // namespace

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
            const int ready = ::poll(&writable, 1, WRITE_STALL_MS);
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
            if (ready == 0) return fail("it accepts no output");
        }
        return fail(errno_error(written == 0 ? EIO : errno));
    }
    return {};
}

Result<TerminalSize> terminal_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return fail(errno_error(errno));
    return TerminalSize{size.ws_col, size.ws_row};
}

Result<void> write_stdout(std::string_view bytes) {
    // Anything the program printed through stdio goes first, in order.
    (void)std::fflush(stdout); // a failure shows in the write below
    if (auto written = write_all(STDOUT_FILENO, bytes); !written) {
        return fail(std::move(written.error()).context("Failed to write to the terminal"));
    }
    return {};
}

} // namespace varnel::term
