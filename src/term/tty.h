#pragma once

#include <termios.h>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace varnel::term {

// The controlling terminal: standard input when it is a terminal, otherwise
// /dev/tty. Raw mode is switched on and off here; off restores the mode the
// terminal had before.
class Tty {
public:
    static Result<Tty> open();
    Tty(Tty&&) noexcept = default;
    Tty& operator=(Tty&&) = delete;
    ~Tty();

    [[nodiscard]] int fd() const { return fd_.get(); }
    Result<void> enable_raw_mode();
    Result<void> disable_raw_mode();

private:
    explicit Tty(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_; // left -1 by a move: the moved-from Tty restores nothing
    bool raw_ = false;
    termios original_{};
};

} // namespace varnel::term
