// varnel as a job of an interactive shell: however it is stopped, killed or
// left behind, it ends when asked, and it writes to the terminal only while
// the terminal is its own.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <thread>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"

namespace varnel::e2e {
namespace {

const Options CONFIGURED = Options().set("API_URL", "http://127.0.0.1:9/v1").set("API_KEY", "sk-k");

// `script` run by an interactive bash, which has job control; VARNEL names
// the binary.
Options in_a_shell(std::string script) {
    Options options = CONFIGURED;
    options.command = {"/bin/bash", "--norc", "--noprofile", "-i", "-c", std::move(script)};
    return options;
}

// Gone, or a zombie waiting for its parent.
bool ended(pid_t pid, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::optional<char> state = process_state(pid);
        if (!state || *state == 'Z') return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// An interactive bash at a "$ " prompt; its prompt and job reports go to
// standard error: the terminal too.
Options interactive_shell() {
    Options options = CONFIGURED;
    options.set("PS1", "$ ");
    options.command = {"/bin/sh", "-c", "exec /bin/bash --norc --noprofile -i 2>&1"};
    return options;
}

// Starts varnel from the shell's prompt and stops it with `signal_number`
// once its URL screen is up; answers its pid, or -1 where a step did not
// come.
pid_t started_then_stopped(Varnel& terminal, int signal_number) {
    if (!terminal.wait_for_text("$ ")) return -1;
    terminal.send("\"$VARNEL\"\r");
    if (!terminal.wait_for_text(URL_SCREEN)) return -1;
    const pid_t pid = child_of(terminal.pid()).value_or(-1);
    if (pid <= 0) return -1;
    ::kill(pid, signal_number);
    return terminal.wait_for_text("Stopped") ? pid : -1;
}

// Stopped from outside, then `kill %1` typed at its shell's prompt: bash
// sends SIGTERM and then SIGCONT, which continues varnel in the background.
// It must end there, not stop again to wait for a `fg` with the signal held.
TEST(JobControl, KillOfAStoppedJobEndsIt) {
    Varnel terminal(interactive_shell());
    const pid_t pid = started_then_stopped(terminal, SIGTSTP);
    ASSERT_GT(pid, 0) << terminal.describe();
    terminal.send("kill %1\r");
    // The process itself, not the shell's report of it, which may come late.
    EXPECT_TRUE(ended(pid)) << "still " << process_state(pid).value_or('?') << "\n" << terminal.describe();
    EXPECT_FALSE(terminal.screen().alternate);
}

// Stopped, and then its shell goes: the kernel sends the orphaned group
// SIGHUP and SIGCONT. No one is left to continue it, so it must end at once.
// (The outer shell keeps the terminal, as a shell started from another does.)
TEST(JobControl, AStoppedJobWhoseShellHasGoneEnds) {
    Options options = CONFIGURED;
    options.command = {"/bin/bash", "--norc", "--noprofile", "-c",
                       R"(bash --norc --noprofile -i -c '"$VARNEL"; echo "stopped: $?"'; echo "shell gone"; sleep 60)"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    const pid_t shell = child_of(terminal.pid()).value_or(-1);
    ASSERT_GT(shell, 0);
    const pid_t pid = child_of(shell).value_or(-1);
    ASSERT_GT(pid, 0);

    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(terminal.wait_for_text("shell gone")) << terminal.describe();
    EXPECT_TRUE(ended(pid)) << "still " << process_state(pid).value_or('?') << "\n" << terminal.describe();
}

// Nothing is left that could continue it, and SIGHUP is ignored, so the
// hangup alone does not end it: the kernel's SIGCONT that follows must end it
// as a hangup does, not stop it for ever.
// `tmux new-session "trap '' HUP; exec varnel"`, then the session killed: the
// terminal hangs up, and its session's leader is sent SIGHUP and SIGCONT.
TEST(JobControl, AHangupOfItsTerminalEndsItAlsoWithSighupIgnored) {
    Options options = CONFIGURED;
    options.command = {"/bin/sh", "-c", R"(trap '' HUP; exec "$VARNEL")"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    terminal.hang_up();
    const auto status = terminal.wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << "still " << process_state(terminal.pid()).value_or('?') << "\n"
                                    << terminal.describe();
    EXPECT_FALSE(status->exited) << status->describe();
    EXPECT_EQ(status->signal, SIGHUP) << status->describe();
}

// A stopped job whose shell is killed, SIGHUP ignored: its group is
// orphaned, the kernel sends SIGHUP and SIGCONT, and no shell is left to
// bring it to the foreground. (A shell that exits by itself ends its stopped
// jobs with SIGTERM.)
TEST(JobControl, AStoppedJobWhoseShellWasKilledEndsAlsoWithSighupIgnored) {
    Options options = CONFIGURED;
    options.command = {"/bin/bash", "--norc", "--noprofile", "-c",
                       R"(bash --norc --noprofile -i -c 'trap "" HUP; "$VARNEL"; echo "job stopped"; read -r _'; )"
                       R"(echo "shell gone"; sleep 60)"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    const pid_t shell = child_of(terminal.pid()).value_or(-1);
    ASSERT_GT(shell, 0);
    const pid_t pid = child_of(shell).value_or(-1);
    ASSERT_GT(pid, 0);

    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(terminal.wait_for_text("job stopped")) << terminal.describe();
    ::kill(shell, SIGKILL);
    ASSERT_TRUE(terminal.wait_for_text("shell gone")) << terminal.describe();
    EXPECT_TRUE(ended(pid)) << "still " << process_state(pid).value_or('?') << "\n" << terminal.describe();
    EXPECT_FALSE(terminal.screen().alternate) << terminal.describe();
}

// `varnel &`: it stops before it takes the screen (SIGTTOU), and `kill %1`
// ends it there. It must write nothing to the terminal that the shell owns:
// the shell's lines above stay where they are.
TEST(JobControl, KilledInTheBackgroundBeforeItTookTheScreenWritesNothing) {
    Varnel terminal(in_a_shell(R"(echo "line one"; echo "line two"; "$VARNEL" & sleep 0.5; kill %1; wait; echo "after")"));
    ASSERT_TRUE(terminal.wait_for_text("after")) << terminal.describe();
    const Screen screen = terminal.screen();
    EXPECT_EQ(screen.row_of("line one"), 0) << screen.dump();
    EXPECT_EQ(screen.row_of("line two"), 1) << screen.dump();
    EXPECT_GT(screen.row_of("after").value_or(0), 1) << screen.dump();
    EXPECT_EQ(terminal.output().find("\x1b["), std::string::npos) << "a sequence from the background";
}

bool is_raw(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

// SIGSTOP cannot be caught: varnel stops with the terminal still taken, and
// the shell puts its own mode back. Whatever comes next, varnel must not
// leave the terminal half-taken.
struct AfterStop {
    const char* name;
    void (*check)(Varnel& terminal, pid_t pid);
};

class StoppedBySigstop : public testing::TestWithParam<AfterStop> {};

TEST_P(StoppedBySigstop, TakesTheTerminalWholeOrGivesItBack) {
    Varnel terminal(interactive_shell());
    const pid_t pid = started_then_stopped(terminal, SIGSTOP);
    ASSERT_GT(pid, 0) << terminal.describe();
    GetParam().check(terminal, pid);
}

INSTANTIATE_TEST_SUITE_P(
    Sigstop, StoppedBySigstop,
    testing::Values(
        // Raw mode comes back: a key reaches varnel at once, and is not echoed.
        AfterStop{"ThenFg",
                  [](Varnel& terminal, pid_t) {
                      terminal.send("fg\r");
                      ASSERT_TRUE(terminal.wait_for([&](const Screen&) { return is_raw(terminal.terminal_mode()); }, 3s))
                          << "raw mode not taken again\n" << terminal.describe();
                      terminal.send("z");
                      EXPECT_TRUE(terminal.wait_for_text("http://127.0.0.1:9/v1z", 3s)) << terminal.describe();
                      terminal.send(keys::ESC);
                      EXPECT_TRUE(terminal.wait_for_text("$ ")) << terminal.describe();
                  }},
        // In the background it stops again, drawing nothing, with the screen
        // given back to the shell.
        AfterStop{"ThenBg",
                  [](Varnel& terminal, pid_t pid) {
                      terminal.send("bg; echo bg-done\r");
                      // Perhaps written on the alternate screen, which goes.
                      ASSERT_TRUE(terminal.wait_for_output([](std::string_view out) { return out.contains("bg-done"); }))
                          << terminal.describe();
                      const std::size_t after_bg = terminal.output().size();
                      std::this_thread::sleep_for(1s);
                      EXPECT_EQ(process_state(pid), 'T') << terminal.describe();
                      EXPECT_EQ(terminal.output().find("\x1b[?2026h", after_bg), std::string::npos)
                          << "a frame drawn from the background\n" << terminal.describe();
                      EXPECT_FALSE(terminal.screen().alternate) << terminal.describe();
                  }},
        // `kill %1` sends SIGTERM, then SIGCONT: it ends with the terminal
        // given back, though the shell has it.
        AfterStop{"ThenKill", [](Varnel& terminal, pid_t pid) {
                      terminal.send("kill %1\r");
                      ASSERT_TRUE(ended(pid)) << terminal.describe();
                      ASSERT_TRUE(terminal.wait_for([](const Screen& screen) {
                          return !screen.alternate && screen.cursor_visible;
                      })) << terminal.describe();
                      const std::string output = terminal.output();
                      EXPECT_NE(output.find("\x1b[?1000l", output.rfind("\x1b[?1000h")), std::string::npos)
                          << "mouse reports left on";
                  }}),
    [](const auto& c) { return std::string(c.param.name); });

// `trap '' TTOU; varnel &`: with SIGTTOU ignored, the background cannot stop
// varnel when it changes the terminal's mode, so it must not try: it waits,
// stopped, for the foreground, having taken nothing, and takes the terminal
// once `fg` brings it there.
TEST(JobControl, StartedInTheBackgroundWithTtouIgnoredTakesNothingUntilFg) {
    Varnel terminal(in_a_shell(R"(trap '' TTOU; "$VARNEL" & sleep 0.5; echo "in the background"; read -r _; fg >/dev/null; echo "ended: $?")"));
    ASSERT_TRUE(terminal.wait_for_text("in the background")) << terminal.describe();
    const pid_t pid = child_of(terminal.pid()).value_or(-1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_state(pid, 'T')) << terminal.describe();
    EXPECT_EQ(terminal.output().find("\x1b["), std::string::npos) << "a sequence from the background";
    EXPECT_FALSE(is_raw(terminal.terminal_mode()));

    terminal.send(keys::ENTER);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    EXPECT_TRUE(is_raw(terminal.terminal_mode()));
    terminal.send(keys::ESC);
    EXPECT_TRUE(terminal.wait_for_text("ended: 0")) << terminal.describe();
}

// `setsid -w varnel`: the terminal is not its controlling terminal, so no job
// control applies and the terminal is its own; SIGTERM gives it back.
TEST(JobControl, WithoutAControllingTerminalSigtermGivesTheTerminalBack) {
    Options options = CONFIGURED;
    options.command = {"/usr/bin/setsid", "-w", "/bin/sh", "-c", R"(exec "$VARNEL")"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    pid_t pid = terminal.pid();
    // setsid forks when it leads a process group already.
    if (const auto child = child_of(pid, 1s)) pid = *child;
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(terminal.wait_for([](const Screen& screen) { return !screen.alternate && screen.cursor_visible; }))
        << terminal.describe();
    EXPECT_FALSE(is_raw(terminal.terminal_mode()));
}

// Run as another user on the user's own terminal (`su`, `sudo -u`), which
// that user may not open by name: on its controlling terminal, and under
// `setsid`, where it has only the descriptors it was started with. A stop
// gives the terminal back, a continue takes it again, SIGTERM gives it back.
struct OthersTerminal {
    const char* name;
    bool controlling;
};

class OnAnotherUsersTerminal : public testing::TestWithParam<OthersTerminal> {};

TEST_P(OnAnotherUsersTerminal, AStopAContinueAndSigtermGiveTheTerminalBackAndTakeItAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run varnel as another user";
    constexpr uid_t NOBODY = 65534;
    Options options = CONFIGURED;
    options.user = NOBODY;
    if (!GetParam().controlling) options.command = {"/usr/bin/setsid", "-w", "/bin/sh", "-c", R"(exec "$VARNEL")"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    pid_t pid = terminal.pid();
    // setsid forks when it leads a process group already.
    if (!GetParam().controlling) pid = child_of(pid).value_or(-1);
    ASSERT_GT(pid, 0);

    const auto given_back = [&](const char* after) {
        ASSERT_TRUE(terminal.wait_for([](const Screen& screen) { return !screen.alternate && screen.cursor_visible; },
                                      3s))
            << after << "\n" << terminal.describe();
        const std::string output = terminal.output();
        for (const int mode : {1049, 1000, 1002, 1003, 1015, 1006, 2004}) {
            EXPECT_FALSE(mode_left_on(output, mode)) << "mode " << mode << " left on after " << after;
        }
        EXPECT_FALSE(is_raw(terminal.terminal_mode())) << after;
    };

    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(wait_for_state(pid, 'T')) << terminal.describe();
    given_back("the stop");

    ::kill(pid, SIGCONT);
    ASSERT_TRUE(terminal.wait_for([](const Screen& screen) {
        return screen.alternate && !screen.cursor_visible && screen.row_of(URL_SCREEN).has_value();
    }, 3s)) << "not taken again on the continue\n" << terminal.describe();
    for (const int mode : {1049, 1003, 1006, 2004}) {
        EXPECT_TRUE(mode_left_on(terminal.output(), mode)) << "mode " << mode << " not taken again";
    }
    EXPECT_TRUE(is_raw(terminal.terminal_mode()));

    ::kill(pid, SIGTERM);
    if (GetParam().controlling) {
        const auto status = terminal.wait_exit();
        ASSERT_TRUE(status.has_value()) << terminal.describe();
        EXPECT_EQ(status->signal, SIGTERM) << status->describe();
    } else {
        ASSERT_TRUE(ended(pid)) << terminal.describe();
    }
    given_back("SIGTERM");
}

INSTANTIATE_TEST_SUITE_P(AsNobody, OnAnotherUsersTerminal,
                         testing::Values(OthersTerminal{"ItsControllingTerminal", true},
                                         OthersTerminal{"UnderSetsid", false}),
                         [](const auto& c) { return std::string(c.param.name); });

// `stty olcuc` asks the terminal to print letters in capitals. Raw mode sets
// the output flags of its own, so the frame goes out as it was made: on the
// alternate screen, in its own letters.
TEST(JobControl, TheUsersOutputFlagsDoNotReachTheFrame) {
    Options options = CONFIGURED;
    options.command = {"/bin/sh", "-c", R"(stty olcuc ocrnl; exec "$VARNEL")"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    EXPECT_TRUE(terminal.screen().alternate);
    EXPECT_EQ(terminal.screen().column_of(6, "http://127.0.0.1:9/v1"), 3) << terminal.describe();
    terminal.send(keys::ESC);
    ASSERT_TRUE(terminal.wait_exit().has_value());
    EXPECT_TRUE(terminal.terminal_mode().c_oflag & OLCUC) << "the user's flags come back at exit";
}

} // namespace
} // namespace varnel::e2e
