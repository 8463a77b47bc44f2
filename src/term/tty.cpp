#include "term/tty.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace varnel::term {

Result<Tty> Tty::open() {
    FileDescriptor fd = ::isatty(STDIN_FILENO) ? FileDescriptor::borrowed(STDIN_FILENO)
                                               : FileDescriptor(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return fail(errno_error(errno).context("No terminal is attached"));
    termios original{};
    if (::tcgetattr(fd.get(), &original) != 0) return fail(errno_error(errno).context("Failed to read the terminal mode"));
    return Tty(std::move(fd), original);
}

Tty::~Tty() {
    // Normally switched off by the restore already; this only catches paths
    // that never got there.
    if (raw_ && fd_.valid()) (void)disable_raw_mode();
}

Result<void> Tty::enable_raw_mode() {
    if (raw_) return {};
    termios raw = original_;
    // No echo, no line editing, no signals from Ctrl+C or Ctrl+Z, no flow
    // control with Ctrl+S and Ctrl+Q, 8-bit bytes, and read() returns as soon
    // as one byte is there.
    ::cfmakeraw(&raw);
    // The output turns a line feed into a carriage return and a line feed,
    // and nothing else: diagnostic lines written while the screen is up each
    // start in the first column, and no other output flag of the user's
    // (upper case, carriage returns as line feeds, delays) touches the bytes
    // of a frame. Frames place the cursor themselves and send no line feed.
    raw.c_oflag = OPOST | ONLCR;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_.get(), TCSANOW, &raw) != 0) return fail(errno_error(errno).context("Failed to switch raw mode on"));
    raw_ = true;
    return {};
}

Result<void> Tty::disable_raw_mode() {
    if (!raw_) return {};
    if (::tcsetattr(fd_.get(), TCSANOW, &original_) != 0) return fail(errno_error(errno).context("Failed to switch raw mode off"));
    raw_ = false;
    return {};
}

} // namespace varnel::term
