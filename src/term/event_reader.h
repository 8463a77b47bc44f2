#pragma once

// The main loop's source of events. EventReader::open takes the terminal's
// descriptor once the grant has taken the terminal (run/session.cpp) and has
// a resize and a continue wake its waits; wait_for_event waits for an event
// (run_app, at most the rest of the tick), read() gives the one that is
// ready, and take_decoded() those already decoded behind it, a paste's keys
// without a system call each. It lives in the TerminalSession, beside the
// grant.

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

    using Clock = InputQueue::Clock;

    // One look for an event at `now`, the time its driver read: true when
    // one is ready. Otherwise the look waits, at most until `until` (or until
    // a cut sequence is due), and answers false: its driver looks again with
    // the time after the wait, until that time has reached `until`. Bytes
    // the wait found are read by that next look, so the queue gets the time
    // they came; a look that does not wait reads them at once.
    Result<bool> poll(Clock::time_point now, Clock::time_point until);
    // The next event; call after a look answered true.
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
    Result<void> read_available(Clock::time_point now);

    FileDescriptor fd_; // the terminal, borrowed
    InputQueue queue_;
    // The self-pipe written by the SIGWINCH and SIGCONT handlers (see
    // signals.h); the moved-from reader holds none and uninstalls nothing.
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    std::optional<Event> ready_;
    bool readable_ = false; // the last wait ended with bytes to read
};

// Waits at most `timeout` for an event on the steady clock, looking as often
// as the reader's waits end; true when one is ready. After `timeout` the
// terminal is looked at once more, never in a loop, so that a flood of bytes
// that mean nothing cannot hold the caller.
Result<bool> wait_for_event(EventReader& reader, std::chrono::milliseconds timeout);

} // namespace varnel::term
