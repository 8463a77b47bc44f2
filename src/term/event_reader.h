#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/file_descriptor.h"
#include "term/event.h"

namespace varnel::term {

// Reads events from the terminal: bytes are decoded by `decode`, a cut
// sequence waits a few tens of milliseconds for its rest, SIGWINCH ends a
// wait as a ResizeEvent and SIGCONT as a ContinueEvent.
class EventReader {
public:
    static Result<EventReader> open(int tty_fd); // installs the SIGWINCH and SIGCONT handlers
    EventReader(EventReader&&) noexcept = default;
    EventReader& operator=(EventReader&&) = delete;
    ~EventReader();

    // Waits at most `timeout` for an event; true when one is ready.
    Result<bool> poll(std::chrono::milliseconds timeout);
    // The next event; call after poll() answered true.
    Result<Event> read();

private:
    EventReader() = default;
    void decode_pending(std::chrono::steady_clock::time_point now);
    void append(std::string_view bytes, std::chrono::steady_clock::time_point now);
    Result<void> read_available(std::chrono::steady_clock::time_point now);

    FileDescriptor fd_; // the terminal, borrowed
    std::string pending_;
    // The self-pipe written by the SIGWINCH and SIGCONT handlers; the moved-
    // from reader holds none and uninstalls nothing.
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    std::optional<Event> ready_;
    // When the cut sequence at the front of `pending_` is decided as it stands.
    std::optional<std::chrono::steady_clock::time_point> cut_deadline_;
    // A cut control sequence dropped after that wait, kept a little while in
    // case its tail still arrives.
    std::string late_prefix_;
    std::chrono::steady_clock::time_point late_since_{};
};

} // namespace varnel::term
