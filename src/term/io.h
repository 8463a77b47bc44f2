#pragma once

#include <string_view>

#include "core/error.h"

namespace varnel::term {

// Writes all of `bytes` to `fd`: a short write goes on with the rest, an
// interrupted one is retried, and a descriptor someone made non-blocking is
// waited for. A descriptor that takes nothing for 10 seconds, or accepts no
// byte at all, is a failure.
Result<void> write_all(int fd, std::string_view bytes);

// Writes `bytes` to standard output and flushes it.
Result<void> write_stdout(std::string_view bytes);

// The terminal's size in columns and rows, from the descriptor it is open on.
struct TerminalSize {
    unsigned columns = 0;
    unsigned rows = 0;
};
Result<TerminalSize> terminal_size(int fd);

} // namespace varnel::term
