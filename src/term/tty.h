#pragma once

#include <termios.h>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace varnel::term {

// The controlling terminal: standard input when it is a terminal, otherwise
// /dev/tty. Its mode is read once, when it is opened; raw mode is switched on
// and off here, and off restores that mode.
class Tty {
public:
    static Result<Tty> open();
    Tty(Tty&&) noexcept = default;
    Tty& operator=(Tty&&) = delete;
    ~Tty();

    [[nodiscard]] int fd() const { return fd_.get(); }
    // The mode the terminal had when it was opened.
    [[nodiscard]] const termios& original_mode() const { return original_; }
    Result<void> enable_raw_mode();
    Result<void> disable_raw_mode();

private:
    Tty(FileDescriptor fd, const termios& original) : fd_(std::move(fd)), original_(original) {}
    FileDescriptor fd_; // left -1 by a move: the moved-from Tty restores nothing
    bool raw_ = false;
    termios original_{};
};

} // namespace varnel::term
