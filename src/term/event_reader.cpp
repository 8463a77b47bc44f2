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

Result<bool> EventReader::poll(Clock::time_point now, Clock::time_point until) {
    // Keys already read, a paste's, are taken without a system call.
    if (!ready_) ready_ = queue_.pop_complete();
    if (ready_) return true;
    if (std::exchange(readable_, false)) {
        if (auto read = read_available(now); !read) return fail(std::move(read.error()));
    }
    ready_ = queue_.pop(now);
    if (ready_) return true;

    const auto cut_deadline = queue_.deadline();
    const Clock::time_point wait_until = cut_deadline ? std::min(until, *cut_deadline) : until;
    const auto wait = wait_until > now ? std::chrono::ceil<milliseconds>(wait_until - now) : milliseconds{0};
    pollfd fds[2] = {{.fd = fd_.get(), .events = POLLIN, .revents = 0},
                     {.fd = wake_read_.get(), .events = POLLIN, .revents = 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(wait.count(), 3'600'000)));
    if (ready < 0) {
        if (errno == EINTR) return false; // the driver looks again, with the time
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
        if (wait > milliseconds{0}) {
            readable_ = true; // read at the next look, with the time after the wait
            return false;
        }
        if (auto read = read_available(now); !read) return fail(std::move(read.error()));
        ready_ = queue_.pop(now);
        return ready_.has_value();
    }
    // A timed-out wait: the next look decides a cut sequence that is now
    // due, or its driver's time is up.
    return false;
}

Result<Event> EventReader::read() {
    while (!ready_) {
        auto ready = wait_for_event(*this, std::chrono::hours(1));
        if (!ready) return fail(std::move(ready.error()));
    }
    Event event = std::move(*ready_);
    ready_.reset();
    return event;
}

Result<bool> wait_for_event(EventReader& reader, milliseconds timeout) {
    const Clock::time_point until = Clock::now() + std::max(timeout, milliseconds{0});
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto ready = reader.poll(now, until);
        if (!ready || *ready || now >= until) return ready;
    }
}

} // namespace varnel::term
