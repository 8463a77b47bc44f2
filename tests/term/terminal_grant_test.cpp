#include "term/terminal_grant.h"

#include "term/sequences.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace varnel::term {
namespace {

// Runs `body` in a child process and answers its wait status. The child ends
// with the exit status `body` returns, unless a signal ends it first; it
// explains failures on standard error.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

int child_failure(const char* what) {
    std::fprintf(stderr, "child: %s\n", what);
    return 1;
}

// A new session whose controlling terminal is `slave`.
bool take_as_controlling_terminal(int slave) { return ::setsid() >= 0 && ::ioctl(slave, TIOCSCTTY, 0) == 0; }

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TerminalGrantTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }
    int master_ = -1;
    int slave_ = -1;
};

// The private modes a sequence switches, as (number, 'h' or 'l'), in order;
// nullopt where it holds anything else.
std::optional<std::vector<std::pair<std::string, char>>> switches_in(std::string_view bytes) {
    std::vector<std::pair<std::string, char>> switches;
    while (!bytes.empty()) {
        if (!bytes.starts_with("\x1b[?")) return std::nullopt;
        bytes.remove_prefix(3);
        const std::size_t end = bytes.find_first_not_of("0123456789");
        if (end == 0 || end == std::string_view::npos || (bytes[end] != 'h' && bytes[end] != 'l')) return std::nullopt;
        switches.emplace_back(std::string(bytes.substr(0, end)), bytes[end]);
        bytes.remove_prefix(end + 1);
    }
    return switches;
}

// What the full screen switches on is switched off again, each mode once:
// the alternate screen first both ways (the user's screen is back before
// anything else), the other modes off in the opposite order.
TEST(TerminalGrant, TheFullScreenIsLeftAsItWasEntered) {
    const auto enter = switches_in(ENTER_FULL_SCREEN);
    const auto leave = switches_in(LEAVE_FULL_SCREEN);
    ASSERT_TRUE(enter && leave) << "not only private modes";
    ASSERT_FALSE(enter->empty());
    ASSERT_EQ(enter->size(), leave->size());
    EXPECT_EQ(enter->front().first, "1049");
    EXPECT_EQ(leave->front().first, "1049");
    for (std::size_t at = 0; at < enter->size(); ++at) {
        EXPECT_EQ((*enter)[at].second, 'h') << (*enter)[at].first;
        EXPECT_EQ((*leave)[at].second, 'l') << (*leave)[at].first;
        const std::size_t mirror = at == 0 ? 0 : enter->size() - at;
        EXPECT_EQ((*leave)[mirror].first, (*enter)[at].first) << "switched on at " << at;
        for (std::size_t other = 0; other < at; ++other) EXPECT_NE((*enter)[other].first, (*enter)[at].first);
    }
}

TEST(TerminalGrant, WithoutAnyTerminalOpeningFailsWithAClearMessage) {
    const int status = in_child([] {
        const int null = ::open("/dev/null", O_RDONLY);
        if (::setsid() < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0) return child_failure("set-up");
        auto tty = TerminalGrant::open();
        if (tty) return child_failure("a terminal was opened");
        if (tty.error().message() != "No terminal is attached") return child_failure("wrong message");
        if (tty.error().causes().empty()) return child_failure("the system's reason is missing");
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TerminalGrantTest, RawModeOnAndOffRestoresTheOriginalMode) {
    // Standard input when it is the terminal, otherwise /dev/tty.
    for (const bool terminal_on_stdin : {true, false}) {
        SCOPED_TRACE(terminal_on_stdin ? "terminal on standard input" : "terminal through /dev/tty");
        const int slave = slave_;
        const int status = in_child([slave, terminal_on_stdin] {
            if (!take_as_controlling_terminal(slave)) return child_failure("no controlling terminal");
            const int input = terminal_on_stdin ? slave : ::open("/dev/null", O_RDONLY);
            if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(slave, STDOUT_FILENO) < 0) return child_failure("dup2");
            termios original{};
            ::tcgetattr(slave, &original);

            auto tty = TerminalGrant::open();
            if (!tty) return child_failure("open");
            if ((tty->fd() == STDIN_FILENO) != terminal_on_stdin) return child_failure("the wrong terminal");
            if (!tty->take()) return child_failure("take");
            termios raw{};
            ::tcgetattr(slave, &raw);
            if (raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) return child_failure("echo, lines or signals left on");
            if (raw.c_iflag & (IXON | ICRNL)) return child_failure("flow control or CR translation left on");
            // A line written behind the frames' back starts in the first column.
            if ((raw.c_oflag & (OPOST | ONLCR)) != (OPOST | ONLCR)) return child_failure("line feeds not mapped");
            if (!tty->take()) return child_failure("take again");
            if (!tty->give_back()) return child_failure("give back");
            termios after{};
            ::tcgetattr(slave, &after);
            if (!same_mode(after, original)) return child_failure("mode not restored");

            // A grant dropped while taken gives the mode back as well.
            if (!tty->take()) return child_failure("take after giving back");
            { TerminalGrant dropped = std::move(*tty); }
            ::tcgetattr(slave, &after);
            if (!same_mode(after, original)) return child_failure("mode not restored on destruction");
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Frames hide the cursor once the terminal is taken; whichever way the grant
// gives it back, by the program or at its own end, the cursor is shown again
// after the screen's modes are left.
TEST_F(TerminalGrantTest, TheCursorAFrameHidIsShownOnTheGiveBack) {
    for (const bool by_the_program : {true, false}) {
        SCOPED_TRACE(by_the_program ? "given back by the program" : "given back as the grant goes");
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        const int slave = slave_;
        const int status = in_child([slave, by_the_program, &output] {
            // The screen's sequences go to standard output, here a pipe.
            if (!take_as_controlling_terminal(slave)) return child_failure("no controlling terminal");
            if (::dup2(slave, STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0) return child_failure("dup2");
            auto tty = TerminalGrant::open();
            if (!tty || !tty->take()) return child_failure("take");
            if (::write(STDOUT_FILENO, HIDE_CURSOR.data(), HIDE_CURSOR.size()) < 0) return child_failure("a frame");
            if (by_the_program) {
                if (!tty->give_back()) return child_failure("give back");
            } else {
                TerminalGrant dropped = std::move(*tty);
            }
            return 0;
        });
        ::close(output[1]);
        std::string written;
        char buffer[4096];
        for (ssize_t count = 0; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) {
            written.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(output[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(written.ends_with(std::string(LEAVE_FULL_SCREEN) + std::string(SHOW_CURSOR))) << written;
    }
}

// What the signal handler writes: scroll the whole screen, leave the
// alternate screen, mouse reporting off, cursor shown.
const std::string RESTORE = std::string(LEAVE_FULL_SCREEN) + std::string(SHOW_CURSOR);

struct FatalSignal {
    int number;
    bool raised_by_abort; // the child calls abort() instead of being killed
};

TEST_F(TerminalGrantTest, FatalSignalRestoresTheTerminalAndStillKills) {
    termios cooked{};
    ASSERT_EQ(::tcgetattr(slave_, &cooked), 0);
    for (const auto signal : {FatalSignal{SIGTERM, false}, FatalSignal{SIGHUP, false}, FatalSignal{SIGQUIT, false},
                              FatalSignal{SIGABRT, true}}) {
        SCOPED_TRACE(strsignal(signal.number));
        const int slave = slave_;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            std::signal(signal.number, SIG_DFL); // whatever the test runner chose to ignore
            if (!take_as_controlling_terminal(slave)) ::_exit(child_failure("no controlling terminal"));
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            auto tty = TerminalGrant::open();
            if (!tty) ::_exit(2);
            if (!tty->take()) ::_exit(2);
            (void)::write(STDOUT_FILENO, "ready", 5);
            if (signal.raised_by_abort) std::abort();
            for (;;) ::pause();
        }

        std::string output;
        bool restored = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!restored && std::chrono::steady_clock::now() < give_up) {
            pollfd readable{.fd = master_, .events = POLLIN, .revents = 0};
            if (::poll(&readable, 1, 100) != 1) continue;
            char buffer[256];
            const ssize_t count = ::read(master_, buffer, sizeof buffer);
            if (count <= 0) break;
            const bool was_ready = output.find("ready") != std::string::npos;
            output.append(buffer, static_cast<std::size_t>(count));
            if (!was_ready && output.find("ready") != std::string::npos && !signal.raised_by_abort) {
                ::kill(child, signal.number);
            }
            restored = output.find(RESTORE) != std::string::npos;
        }
        if (!restored) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        EXPECT_TRUE(restored) << "output: " << output;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal.number) << "status " << status;
        termios after{};
        ASSERT_EQ(::tcgetattr(slave_, &after), 0);
        EXPECT_TRUE(same_mode(after, cooked)) << "the terminal was left in raw mode";
        ::tcsetattr(slave_, TCSANOW, &cooked);
    }
}

} // namespace
} // namespace varnel::term
