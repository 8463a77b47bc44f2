#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "term/event_reader.h"

namespace varnel::term {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t READ_SIZE = 4096;

// The signal handlers wake the wait through this pipe, one byte per signal.
std::atomic<int> g_wake_pipe{-1};
struct sigaction g_previous_winch{};
struct sigaction g_previous_cont{};
constexpr char RESIZED = 'w';
constexpr char CONTINUED = 'c';

void wake(char why) {
    const int saved_errno = errno;
    const int fd = g_wake_pipe.load(std::memory_order_relaxed);
    // A full pipe has been told something already; a continue the wait
    // misses then only costs the redraw, as the pipe is drained whole.
    if (fd >= 0) (void)!::write(fd, &why, 1);
    errno = saved_errno;
}

void on_winch(int) { wake(RESIZED); }
void on_continue(int) { wake(CONTINUED); }

} // namespace

Result<EventReader> EventReader::open(int tty_fd) {
    if (g_wake_pipe.load() >= 0) return fail("Only one terminal event reader can be open at a time");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(errno_error(errno).context("Failed to create the resize notification pipe"));
    }
    g_wake_pipe = fds[1];
    struct sigaction action{};
    action.sa_handler = on_winch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a resize ends the wait in poll(2)
    struct sigaction continued = action;
    continued.sa_handler = on_continue;
    continued.sa_flags = SA_RESTART; // the pipe wakes the wait; nothing else is cut short
    if (::sigaction(SIGWINCH, &action, &g_previous_winch) != 0 ||
        ::sigaction(SIGCONT, &continued, &g_previous_cont) != 0) {
        const int error = errno;
        ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
        g_wake_pipe = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(errno_error(error).context("Failed to watch for terminal resizes"));
    }
    EventReader reader;
    reader.fd_ = FileDescriptor::borrowed(tty_fd);
    reader.wake_read_ = FileDescriptor(fds[0]);
    reader.wake_write_ = FileDescriptor(fds[1]);
    return reader;
}

EventReader::~EventReader() {
    if (!wake_read_.valid()) return; // moved away
    ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
    ::sigaction(SIGCONT, &g_previous_cont, nullptr);
    g_wake_pipe = -1;
}

Result<void> EventReader::read_available(Clock::time_point now) {
    char buffer[READ_SIZE];
    const ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
    if (count > 0) {
        queue_.push({buffer, static_cast<std::size_t>(count)}, now);
        return {};
    }
    if (count == 0) return fail("The terminal was closed");
    if (errno == EINTR || errno == EAGAIN) return {};
    return fail(errno_error(errno).context("Failed to read from the terminal"));
}

Result<bool> EventReader::poll(milliseconds timeout) {
    // Keys already read, a paste's, are taken without a system call or a
    // look at the clock.
    if (!ready_) ready_ = queue_.pop_complete();
    if (ready_) return true;
    const Clock::time_point deadline = Clock::now() + std::max(timeout, milliseconds{0});
    // Past the deadline we look at the terminal once more, never in a loop,
    // so that a flood of bytes that mean nothing cannot hold us here.
    bool looked_after_deadline = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!ready_) ready_ = queue_.pop(now);
        if (ready_) return true;
        if (now >= deadline) {
            if (looked_after_deadline) return false;
            looked_after_deadline = true;
        }

        const auto cut_deadline = queue_.deadline();
        const Clock::time_point until = cut_deadline ? std::min(deadline, *cut_deadline) : deadline;
        const auto wait = until > now ? std::chrono::ceil<milliseconds>(until - now) : milliseconds{0};
        pollfd fds[2] = {{.fd = fd_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wake_read_.get(), .events = POLLIN, .revents = 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(wait.count(), 3'600'000)));
        if (ready < 0) {
            if (errno == EINTR) continue; // the wait is recomputed from the deadline
            return fail(errno_error(errno).context("Failed to wait for terminal input"));
        }
        if (fds[1].revents & POLLIN) {
            // A continue asks for more than a resize: the whole frame again.
            bool continued = false;
            char drain[64];
            for (ssize_t n; (n = ::read(wake_read_.get(), drain, sizeof drain)) > 0;) {
                continued = continued || std::string_view(drain, static_cast<std::size_t>(n)).contains(CONTINUED);
            }
            ready_ = continued ? Event{ContinueEvent{}} : Event{ResizeEvent{}};
            return true;
        }
        if (fds[0].revents & POLLNVAL) return fail(errno_error(EBADF).context("Failed to wait for terminal input"));
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (auto read = read_available(Clock::now()); !read) return fail(std::move(read.error()));
        }
        // A timed-out wait loops once more: a cut sequence that is now due
        // gets decided, and an expired deadline ends the call.
    }
}

Result<Event> EventReader::read() {
    while (!ready_) {
        auto ready = poll(std::chrono::hours(1));
        if (!ready) return fail(std::move(ready.error()));
    }
    Event event = std::move(*ready_);
    ready_.reset();
    return event;
}

} // namespace varnel::term
