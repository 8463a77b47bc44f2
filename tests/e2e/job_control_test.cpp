// varnel as a job of an interactive shell: however it is stopped, killed or
// left behind, it ends when asked, and it writes to the terminal only while
// the terminal is its own.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <string_view>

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

// Stopped from outside, then `kill %1` typed at its shell's prompt: bash
// sends SIGTERM and then SIGCONT, which continues varnel in the background.
// It must end there, not stop again to wait for a `fg` with the signal held.
TEST(JobControl, KillOfAStoppedJobEndsIt) {
    Options options = CONFIGURED;
    options.set("PS1", "$ ");
    // Its prompt and job reports go to standard error: the terminal too.
    options.command = {"/bin/sh", "-c", "exec /bin/bash --norc --noprofile -i 2>&1"};
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text("$ ")) << terminal.describe();
    terminal.send("\"$VARNEL\"\r");
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    const pid_t pid = child_of(terminal.pid()).value_or(-1);
    ASSERT_GT(pid, 0);

    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(terminal.wait_for_text("Stopped")) << terminal.describe();
    terminal.send("kill %1\r");
    EXPECT_TRUE(ended(pid)) << "still " << process_state(pid).value_or('?') << "\n" << terminal.describe();
    // The shell tells of the end once it has reaped the job, which may come
    // after a prompt or two.
    bool reported = false;
    for (int asked = 0; asked < 10 && !reported; ++asked) {
        terminal.send("jobs\r");
        reported = terminal.wait_for_text("Terminated", 1s);
    }
    EXPECT_TRUE(reported) << terminal.describe();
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
