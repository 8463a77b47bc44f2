/*
 * Writes a whole byte string to a descriptor and reads the terminal's size. write_all goes through
 * write_all_signal_safe, which retries short and interrupted writes and polls a non-blocking
 * descriptor with a time limit, then turns its errno into an Error through write_failure.
 */
#include "term/io.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace varnel::term {

namespace {

// A stalled reader (a terminal whose output is not drained) is given up on
// after this long.
constexpr int WRITE_STALL_MS = 10'000;

} // namespace

long monotonic_ms() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are cut to whole milliseconds: 3 s and 999,999 ns give 3000.
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int write_all_signal_safe(int fd, std::string_view bytes, long deadline_ms) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Without a deadline each stall may last WRITE_STALL_MS afresh; with one, only what is
            // left of it, so a deadline already past gives ETIMEDOUT at once.
            const long wait = deadline_ms == NO_DEADLINE ? WRITE_STALL_MS : deadline_ms - monotonic_ms();
            if (wait <= 0) return ETIMEDOUT;
            pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
            const int ready = ::poll(&writable, 1, static_cast<int>(wait));
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
            if (ready == 0) return ETIMEDOUT;
        }
        // A write that took no bytes is EIO; a poll failing other than by EINTR also ends here,
        // with poll's errno.
        return written == 0 ? EIO : errno;
    }
    return 0;
}

Error write_failure(int error) {
    if (error == ETIMEDOUT) return Error("it accepts no output");
    return errno_error(error);
}

Result<void> write_all(int fd, std::string_view bytes) {
    if (const int error = write_all_signal_safe(fd, bytes); error != 0) return fail(write_failure(error));
    return {};
}

Result<TerminalSize> terminal_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return fail(errno_error(errno));
    return TerminalSize{size.ws_col, size.ws_row};
}

} // namespace varnel::term
