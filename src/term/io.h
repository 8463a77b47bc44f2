#pragma once

// Writing to the terminal and asking its size. write_all is the loop the
// frames' output (run/session.cpp) writes through; write_all_signal_safe is
// the same loop for the terminal grant, whose steps also run in signal
// handlers, where nothing may be allocated. Both give up on a terminal that
// takes nothing for a while, so a stuck terminal cannot hang Varnel.

#include <string_view>

#include "core/error.h"

namespace varnel::term {

// Writes all of `bytes` to `fd`: a short write goes on with the rest, an
// interrupted one is retried, and a descriptor someone made non-blocking is
// waited for. A descriptor that takes nothing for 10 seconds, or accepts no
// byte at all, is a failure.
Result<void> write_all(int fd, std::string_view bytes);

// The same loop for a signal handler: only async-signal-safe calls, nothing
// allocated. Answers 0, or the errno of the failure (ETIMEDOUT for a stall).
// With a `deadline_ms` (monotonic_ms() plus a wait), a descriptor without
// room is waited for only until then in all.
inline constexpr long NO_DEADLINE = -1;
int write_all_signal_safe(int fd, std::string_view bytes, long deadline_ms = NO_DEADLINE) noexcept;
// The failure write_all reports for such an errno.
Error write_failure(int error);
// Milliseconds on the monotonic clock; safe in a signal handler.
long monotonic_ms() noexcept;

// The terminal's size in columns and rows, from the descriptor it is open on.
struct TerminalSize {
    unsigned columns = 0;
    unsigned rows = 0;
};
Result<TerminalSize> terminal_size(int fd);

} // namespace varnel::term
