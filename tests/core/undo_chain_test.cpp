#include "core/undo_chain.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel {
namespace {

// The steps write their letter to this pipe.
int g_pipe = -1;
void step_a() noexcept { (void)!::write(g_pipe, "a", 1); }
void step_b() noexcept { (void)!::write(g_pipe, "b", 1); }
void step_c() noexcept { (void)!::write(g_pipe, "c", 1); }

// Deep enough to overflow any stack; the frame's array keeps it from being
// folded into a loop. The limit is never reached.
int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == INT32_MAX) return frame[0];
    return recurse(depth + 1) + frame[0];
}

struct Ending {
    const char* name;
    int signal_number;
    std::function<void()> end; // in the child, with the steps pushed
};

// In a child: pushes a, b and c, pops b, then ends as `ending` says. Answers
// what the steps wrote and the wait status.
std::pair<std::string, int> run_steps(const Ending& ending) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::signal(ending.signal_number, SIG_DFL); // whatever the test runner chose
        ::close(fds[0]);
        g_pipe = fds[1];
        push_undo(step_a);
        push_undo(step_b);
        push_undo(step_c);
        pop_undo(step_b);
        ending.end();
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string written;
    char buffer[16];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {written, status};
}

TEST(UndoChain, AnEndingSignalRunsThePushedStepsNewestFirstThenEndsTheProcess) {
    const Ending endings[] = {
        {"sent", SIGTERM, [] { ::kill(::getpid(), SIGTERM); }},
        {"hangup", SIGHUP, [] { ::raise(SIGHUP); }},
        {"abort", SIGABRT, [] { std::abort(); }},
        {"real-time", SIGRTMIN, [] { ::raise(SIGRTMIN); }},
        // Run by a handler that ends the process some other way: once.
        {"run by hand, then a signal", SIGTERM, [] {
             run_undo_steps();
             ::raise(SIGTERM);
         }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto [written, status] = run_steps(ending);
        EXPECT_EQ(written, "ca");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal_number) << "status " << status;
    }
}

// The handlers have a stack of their own: a stack overflow leaves none. (A
// sanitizer that catches the fault itself reports it and exits instead.)
TEST(UndoChain, AStackOverflowStillRunsTheSteps) {
    const auto [written, status] = run_steps({"overflow", SIGSEGV, [] { (void)recurse(0); }});
    EXPECT_EQ(written, "ca");
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
        << "status " << status;
}

TEST(UndoChain, TheLastPopGivesTheSignalsBackAndIgnoredOnesStayIgnored) {
    struct sigaction hangup_before{};
    struct sigaction term_before{};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &hangup_before), 0);
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &term_before), 0);
    std::signal(SIGHUP, SIG_IGN);

    push_undo(step_a);
    push_undo(step_b);
    struct sigaction term{};
    struct sigaction hangup{};
    ::sigaction(SIGTERM, nullptr, &term);
    ::sigaction(SIGHUP, nullptr, &hangup);
    EXPECT_NE(term.sa_handler, term_before.sa_handler);
    EXPECT_EQ(hangup.sa_handler, SIG_IGN);

    pop_undo(step_a);
    ::sigaction(SIGTERM, nullptr, &term);
    EXPECT_NE(term.sa_handler, term_before.sa_handler) << "removed while a step is left";
    pop_undo(step_b);
    ::sigaction(SIGTERM, nullptr, &term);
    EXPECT_EQ(term.sa_handler, term_before.sa_handler);
    ::sigaction(SIGHUP, &hangup_before, nullptr);
}

} // namespace
} // namespace varnel
