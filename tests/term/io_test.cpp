/*
 * Checks terminal_size and write_all against a pseudo-terminal and pipes: a size set on the master
 * side is read back through the slave, and written bytes arrive intact. Non-terminals, a pipe with
 * no reader and closed descriptors must each give the system's error message.
 */
#include "term/io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace varnel::term {
namespace {

// Opens a pseudo-terminal pair; if any step fails, slave stays -1, which each test asserts against
// first.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

TEST(TerminalIo, ReadsTheSizeOfATerminalAndWritesToIt) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    // The size is set on the master, so terminal_size must see it through the slave.
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
    const auto size = terminal_size(pty.slave);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->columns, 80u);
    EXPECT_EQ(size->rows, 24u);

    ASSERT_TRUE(write_all(pty.slave, "\x1b[1;1Hhi"));
    char bytes[64];
    const ssize_t n = ::read(pty.master, bytes, sizeof bytes);
    // Clamping to zero keeps a failed read (-1) from becoming a huge length.
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "\x1b[1;1Hhi");
}

TEST(TerminalIo, WhatIsNotATerminalOrIsClosedIsAnError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto size = terminal_size(fds[1]);
    ASSERT_FALSE(size.has_value());
    // A pipe is not a terminal, so the size ioctl fails with ENOTTY.
    EXPECT_EQ(size.error().message(), "Inappropriate ioctl for device");

    ::close(fds[0]); // nobody reads: the write fails with EPIPE (SIGPIPE ignored here)
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const auto written = write_all(fds[1], "x");
    ::signal(SIGPIPE, previous);
    ::close(fds[1]);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "Broken pipe");

    // fds[1] was closed above, so this write meets EBADF.
    const auto closed = write_all(fds[1], "x");
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message(), "Bad file descriptor");
}

// More than the pipe holds: every byte arrives, in order, through partial
// writes and waits on a non-blocking pipe.
TEST(TerminalIo, WritesEverythingThroughPartialWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Once the pipe is full, writes return short or fail with EAGAIN, which write_all must ride
    // out.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string frame;
    for (int i = 0; frame.size() < 1'000'000; ++i) frame += std::to_string(i) + ',';

    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
    });
    const auto written = write_all(fds[1], frame);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(received == frame);
}

} // namespace
} // namespace varnel::term
