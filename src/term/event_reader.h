#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "core/error.h"
#include "core/file_descriptor.h"
#include "term/event.h"
#include "term/input_queue.h"

namespace varnel::term {

// Reads events from the terminal: the bytes go through an InputQueue, which
// decodes them and lets a cut sequence wait a few tens of milliseconds for
// its rest; SIGWINCH ends a wait as a ResizeEvent and SIGCONT as a
// ContinueEvent. Events already decoded are taken without a system call.
class EventReader {
public:
    static Result<EventReader> open(int tty_fd); // has SIGWINCH and SIGCONT wake its waits
    EventReader(EventReader&&) noexcept = default;
    EventReader& operator=(EventReader&&) = delete;
    ~EventReader();

    // Waits at most `timeout` for an event; true when one is ready.
    Result<bool> poll(std::chrono::milliseconds timeout);
    // The next event; call after poll() answered true.
    Result<Event> read();
    // The next event among the bytes already read, the rest of a paste:
    // taken without a system call or a look at the clock, and never one
    // that a wait could still change; none when no such event is there.
    std::optional<Event> take_decoded() {
        if (ready_) return std::exchange(ready_, std::nullopt);
        return queue_.pop_complete();
    }

private:
    EventReader() = default;
    Result<void> read_available(std::chrono::steady_clock::time_point now);

    FileDescriptor fd_; // the terminal, borrowed
    InputQueue queue_;
    // The self-pipe written by the SIGWINCH and SIGCONT handlers (see
    // signals.h); the moved-from reader holds none and uninstalls nothing.
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    std::optional<Event> ready_;
};

} // namespace varnel::term
