#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "term/event_reader.h"
#include "term/signals.h"

namespace varnel::term {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t READ_SIZE = 4096;

} // namespace

Result<EventReader> EventReader::open(int tty_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(errno_error(errno).context("Failed to create the resize notification pipe"));
    }
    EventReader reader;
    reader.wake_read_ = FileDescriptor(fds[0]);
    reader.wake_write_ = FileDescriptor(fds[1]);
    if (Result<void> watched = wake_on_resize_and_continue(fds[1]); !watched) {
        reader.wake_read_ = FileDescriptor(); // nothing to uninstall
        return fail(std::move(watched.error()));
    }
    reader.fd_ = FileDescriptor::borrowed(tty_fd);
    return reader;
}

EventReader::~EventReader() {
    if (wake_read_.valid()) stop_waking_on_resize_and_continue(); // not when moved away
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
            // Made in place: a temporary event here, now that one may hold a
            // paste's text, trips GCC 12's -Wmaybe-uninitialized.
            if (continued) {
                ready_.emplace(ContinueEvent{});
            } else {
                ready_.emplace(ResizeEvent{});
            }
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
