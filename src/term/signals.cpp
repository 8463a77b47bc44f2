#include "term/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace varnel::term {

namespace {

// The descriptor the handlers write to.
std::atomic<int> g_wake_fd{-1};
struct sigaction g_previous_winch{};

void wake(char why) {
    const int saved_errno = errno;
    const int fd = g_wake_fd.load(std::memory_order_relaxed);
    // A full pipe has been told something already; a continue the wait
    // misses then only costs the redraw, as the pipe is drained whole.
    if (fd >= 0) (void)!::write(fd, &why, 1);
    errno = saved_errno;
}

void on_winch(int) { wake(RESIZED); }

} // namespace

Result<void> wake_on_resize_and_continue(int wake_fd) {
    if (g_wake_fd.load() >= 0) return fail("Only one terminal event reader can be open at a time");
    g_wake_fd = wake_fd;
    struct sigaction resized{};
    resized.sa_handler = on_winch;
    sigemptyset(&resized.sa_mask);
    resized.sa_flags = 0; // no SA_RESTART: a resize ends the wait in poll(2)
    if (::sigaction(SIGWINCH, &resized, &g_previous_winch) != 0) {
        const int error = errno;
        g_wake_fd = -1;
        return fail(errno_error(error).context("Failed to watch for terminal resizes"));
    }
    return {};
}

void stop_waking_on_resize_and_continue() {
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
    g_wake_fd = -1;
}

void notify_continued() noexcept { wake(CONTINUED); }

} // namespace varnel::term
