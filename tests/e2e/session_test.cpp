// Start-up and shut-down of the real binary: taking the terminal over, the
// 250 ms loop, giving the terminal back on every way out.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "term/sequences.h"
#include "term/terminal_grant.h"

namespace varnel::e2e {
namespace {

const std::string_view SETUP = term::ENTER_FULL_SCREEN;
const std::string_view RESTORE = term::LEAVE_FULL_SCREEN;
using term::HIDE_CURSOR;
using term::SHOW_CURSOR;

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

bool is_raw(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0; }
bool is_cooked(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG); }

const Options CONFIGURED = Options().set("API_URL", "http://127.0.0.1:9/v1").set("API_KEY", "sk-\xC3\xBCn\xC3\xAF");
// The terminal turns each line feed into a carriage return and a line feed.
constexpr std::string_view DEBUG_LINES = "DEBUG: Loaded API URL: http://127.0.0.1:9/v1\r\n"
                                         "DEBUG: Loaded API Key length: 8\r\n";

// The terminal is as the user had it: cooked mode, the main screen, the
// cursor shown, and the restore sequences are the last bytes written.
void expect_given_back(const Varnel& varnel) {
    const std::string output = varnel.output();
    EXPECT_TRUE(output.ends_with(std::string(RESTORE) + std::string(SHOW_CURSOR))) << varnel.describe();
    EXPECT_TRUE(is_cooked(varnel.terminal_mode()));
    const Screen screen = varnel.screen();
    EXPECT_FALSE(screen.alternate);
    EXPECT_TRUE(screen.cursor_visible);
}

TEST(StartUp, TakesTheTerminalOverThenWritesTheTwoDebugLines) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();

    const std::string output = varnel.output();
    EXPECT_TRUE(output.starts_with(std::string(SETUP) + std::string(DEBUG_LINES))) << output.substr(0, 200);
    EXPECT_TRUE(is_raw(varnel.terminal_mode()));
    const Screen screen = varnel.screen();
    EXPECT_TRUE(screen.alternate);
    EXPECT_FALSE(screen.cursor_visible);
    EXPECT_EQ(screen.column_of(6, "http://127.0.0.1:9/v1"), 3) << screen.dump();
}

TEST(StartUp, FirstFrameComesWithTheFirstTick) {
    Varnel varnel(CONFIGURED);
    const std::size_t frame_start = SETUP.size() + DEBUG_LINES.size();
    ASSERT_TRUE(varnel.wait_for_output([&](std::string_view out) { return out.size() > frame_start; }))
        << varnel.describe();
    ASSERT_TRUE(varnel.output().starts_with(std::string(SETUP) + std::string(DEBUG_LINES)));

    const auto waited = varnel.arrival(frame_start) - varnel.arrival(frame_start - 1);
    EXPECT_GE(waited, 200ms) << "the first frame came after "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

TEST(StartUp, AKeyBeforeTheFirstTickIsDrawnAtOnce) {
    Varnel varnel(CONFIGURED);
    const std::size_t frame_start = SETUP.size() + DEBUG_LINES.size();
    ASSERT_TRUE(varnel.wait_for_output([&](std::string_view out) { return out.size() >= frame_start; }));
    const auto sent = std::chrono::steady_clock::now();
    varnel.send("x");
    ASSERT_TRUE(varnel.wait_for_output([&](std::string_view out) { return out.size() > frame_start; }))
        << varnel.describe();

    // Without the key the first frame would come with the tick, 250 ms after
    // the start; the key ends the wait.
    const auto waited = varnel.arrival(frame_start) - sent;
    EXPECT_LT(waited, 150ms) << "the first frame came "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                             << " ms after the key";
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    EXPECT_EQ(varnel.screen().column_of(6, "http://127.0.0.1:9/v1x"), 3) << varnel.describe();
}

TEST(StartUp, IdleScreenIsRedrawnFourTimesASecond) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    const std::size_t before = count(varnel.output(), HIDE_CURSOR);
    std::this_thread::sleep_for(1s);
    const std::size_t frames = count(varnel.output(), HIDE_CURSOR) - before;
    // About four; the margin is for a loaded machine, not for the program.
    EXPECT_GE(frames, 2u);
    EXPECT_LE(frames, 6u);
}

TEST(StartUp, WithoutATerminalReportsTheErrorAndExitsWithOne) {
    const DetachedRun run = run_detached(CONFIGURED);
    ASSERT_TRUE(run.status.has_value()) << "still running";
    EXPECT_TRUE(run.status->is_exit(1)) << run.status->describe() << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_GT(run.err.size(), std::string_view("Error: \n").size()) << run.err;
    EXPECT_EQ(run.out, ""); // no escape sequence and no diagnostics went anywhere
}

TEST(ShutDown, EscOnTheUrlScreenGivesTheTerminalBackAndExitsWithZero) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << varnel.describe();
    expect_given_back(varnel);
    EXPECT_EQ(varnel.error_output(), "");
}

// Sanitizer builds catch some of these signals themselves and report them
// as a crash of their own; told to leave them alone, the binary behaves as a
// release build does.
Options without_sanitizer_handlers(Options options) {
    constexpr std::string_view HANDS_OFF = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* given = std::getenv(name);
        options.set(name, (given != nullptr ? std::string(given) + ":" : std::string()) + std::string(HANDS_OFF));
    }
    return options;
}

std::string signal_name(int number) {
    if (number == SIGRTMIN) return "RTMIN";
    if (number == SIGRTMAX) return "RTMAX";
    return sigabbrev_np(number);
}

class EndedBySignal : public testing::TestWithParam<int> {};

// Every signal whose default action ends the process, sent from outside.
TEST_P(EndedBySignal, GivesTheTerminalBackAndDiesOfTheSignal) {
    Varnel varnel(without_sanitizer_handlers(CONFIGURED));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.signal(GetParam());
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_FALSE(status->exited) << status->describe();
    EXPECT_EQ(status->signal, GetParam()) << status->describe();
    expect_given_back(varnel);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                         SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                         SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                         [](const auto& signal) { return signal_name(signal.param); });

// The terminal stops reading, and the frames of a huge window fill its
// buffer until varnel sleeps in a write to standard output.
testing::AssertionResult fill_the_terminal(Varnel& varnel) {
    varnel.stop_reading();
    // Each new size redraws the whole frame of a thousand rows, until the
    // terminal's buffer is full and a write blocks.
    for (int i = 0; i < 20; ++i) {
        varnel.report_size(1000 - i % 2, 1000);
        std::this_thread::sleep_for(20ms);
    }
    const std::string blocked = std::to_string(SYS_write) + " 0x1 ";
    const std::string syscall = "/proc/" + std::to_string(varnel.pid()) + "/syscall";
    for (int i = 0; i < 1000 && !read_text(syscall).value_or("").starts_with(blocked); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string now = read_text(syscall).value_or("");
    if (now.starts_with(blocked)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not blocked in a write: " << now;
}

// A terminal that reads nothing more: the frame of a huge window fills its
// buffer and varnel's writes block. SIGTERM must still end it, and the
// terminal's mode must still come back.
TEST(ShutDown, SigtermEndsTheProgramWhileTheTerminalReadsNothing) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    ASSERT_TRUE(fill_the_terminal(varnel));

    varnel.signal(SIGTERM);
    const auto status = varnel.wait_exit(1s);
    ASSERT_TRUE(status.has_value()) << "still running one second after SIGTERM";
    EXPECT_FALSE(status->exited) << status->describe();
    EXPECT_EQ(status->signal, SIGTERM) << status->describe();
    EXPECT_TRUE(is_cooked(varnel.terminal_mode()));
}

// The terminal's modes as the user had them: no synchronized update left
// open, the main screen, no mouse reports, pastes as typed, the cursor shown.
void expect_modes_given_back(const Varnel& varnel) {
    const std::string output = varnel.output();
    for (const int mode : {2026, 1049, 1000, 1002, 1003, 1015, 1006, 2004}) {
        EXPECT_FALSE(mode_left_on(output, mode)) << "mode " << mode << " left on";
    }
    const Screen screen = varnel.screen();
    EXPECT_FALSE(screen.alternate) << screen.dump();
    EXPECT_TRUE(screen.cursor_visible) << screen.dump();
    EXPECT_TRUE(is_cooked(varnel.terminal_mode()));
}

// A terminal still busy with a large frame (a slow emulator, a slow link):
// its buffer is full when the signal comes, and it reads again a moment
// later. The give-back waits for room, briefly for an ending signal, longer
// for a stop; cut into a frame, it ends the frame's synchronized update.
struct FullBufferCase {
    int signal;
    std::chrono::milliseconds reading_again_after;
};

class SignalledWhileTheTerminalsBufferIsFull : public testing::TestWithParam<FullBufferCase> {};

TEST_P(SignalledWhileTheTerminalsBufferIsFull, TheTerminalIsGivenBackOnceItReadsAgain) {
    Varnel varnel(without_sanitizer_handlers(CONFIGURED));
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    ASSERT_TRUE(fill_the_terminal(varnel));

    varnel.signal(GetParam().signal);
    std::this_thread::sleep_for(GetParam().reading_again_after);
    varnel.resume_reading();
    if (GetParam().signal == SIGTSTP) {
        ASSERT_TRUE(wait_for_state(varnel.pid(), 'T')) << "not stopped\n" << varnel.describe();
        EXPECT_TRUE(varnel.wait_for([](const Screen& screen) { return !screen.alternate; }, 3s)) << varnel.describe();
    } else {
        const auto status = varnel.wait_exit();
        ASSERT_TRUE(status.has_value()) << varnel.describe();
        EXPECT_FALSE(status->exited) << status->describe();
        EXPECT_EQ(status->signal, GetParam().signal) << status->describe();
    }
    expect_modes_given_back(varnel);
    if (GetParam().signal != SIGTSTP) return;

    // Continued, it takes the terminal again and draws the whole screen.
    varnel.report_size(80, 24);
    varnel.signal(SIGCONT);
    ASSERT_TRUE(varnel.wait_for([](const Screen& screen) {
        return screen.alternate && screen.row_of(URL_SCREEN).has_value() && !screen.cursor_visible;
    })) << varnel.describe();
    EXPECT_TRUE(mode_left_on(varnel.output(), 1003));
    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << status->describe();
    expect_modes_given_back(varnel);
}

// The stop's case reads again after longer than an ending signal's wait.
INSTANTIATE_TEST_SUITE_P(Signals, SignalledWhileTheTerminalsBufferIsFull,
                         testing::Values(FullBufferCase{SIGTERM, 50ms}, FullBufferCase{SIGHUP, 50ms},
                                         FullBufferCase{SIGTSTP, 600ms}),
                         [](const auto& c) { return signal_name(c.param.signal); });

// Stopped from outside (a script's `kill -TSTP`; Ctrl+Z is a key in raw
// mode): the terminal is given back while varnel is stopped, and taken again,
// with the whole frame drawn anew, once it continues.
struct StopCase {
    const char* name;
    bool under_shell; // a job of a shell with job control, or a process group no shell controls
};

class StoppedFromOutside : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedFromOutside, GivesTheTerminalBackAndTakesItAgainOnContinue) {
    // The shell reports how its job stopped, then waits for a line before `fg`.
    Options options = CONFIGURED;
    if (GetParam().under_shell) {
        options.command = {"/bin/bash", "--norc", "-i", "-c",
                           R"("$VARNEL"; echo "stopped: $?"; read -r _; fg >/dev/null; echo "ended: $?")"};
    }
    Varnel terminal(options);
    ASSERT_TRUE(terminal.wait_for_text(URL_SCREEN)) << terminal.describe();
    const pid_t pid = GetParam().under_shell ? child_of(terminal.pid()).value_or(-1) : terminal.pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(terminal.wait_for([](const Screen& screen) { return !screen.cursor_visible; }));
    const Screen before = terminal.screen();

    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(wait_for_state(pid, 'T')) << "not stopped\n" << terminal.describe();
    ASSERT_TRUE(terminal.wait_for([](const Screen& screen) { return !screen.alternate && screen.cursor_visible; }))
        << terminal.describe();
    EXPECT_TRUE(is_cooked(terminal.terminal_mode()));
    const std::string output = terminal.output();
    const auto restored = output.rfind(std::string(RESTORE) + std::string(SHOW_CURSOR));
    EXPECT_TRUE(restored != std::string::npos && restored > output.rfind(SETUP)) << "the terminal was not given back";

    if (GetParam().under_shell) {
        // Stopped as a job: the shell sees SIGTSTP (128 + 20).
        ASSERT_TRUE(terminal.wait_for_text("stopped: 148")) << terminal.describe();
        terminal.send(keys::ENTER);
    } else {
        ::kill(pid, SIGCONT);
    }
    ASSERT_TRUE(terminal.wait_for([&](const Screen& screen) {
        return screen.alternate && !screen.cursor_visible && screen.cells.size() == before.cells.size() &&
               std::ranges::equal(screen.cells, before.cells, [](const ScreenCell& a, const ScreenCell& b) {
                   return a.text == b.text && a.fg == b.fg && a.bg == b.bg;
               });
    })) << "expected the whole frame again:\n" << before.dump() << terminal.describe();
    EXPECT_TRUE(is_raw(terminal.terminal_mode()));

    // Still working: a key types, Esc quits.
    terminal.send("z");
    ASSERT_TRUE(terminal.wait_for_text("http://127.0.0.1:9/v1z")) << terminal.describe();
    terminal.send(keys::ESC);
    if (GetParam().under_shell) {
        EXPECT_TRUE(terminal.wait_for_text("ended: 0")) << terminal.describe();
    } else {
        const auto status = terminal.wait_exit();
        ASSERT_TRUE(status.has_value()) << terminal.describe();
        EXPECT_TRUE(status->is_exit(0)) << status->describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Stop, StoppedFromOutside,
                         testing::Values(StopCase{"AJobOfAShell", true}, StopCase{"AnOrphanedProcessGroup", false}),
                         [](const auto& c) { return std::string(c.param.name); });

// A stop or a continue that comes while varnel gives the terminal back on its
// way out (Esc), right after any of the give-back's calls from the restore
// of the mode on (a continue just after that tcsetattr, say): neither may
// take the terminal again behind the give-back, which would leave the shell
// raw or on the alternate screen. Stopped, varnel is continued as `fg` would.
class SignalledWhileGivingBack : public testing::TestWithParam<int> {};

TEST_P(SignalledWhileGivingBack, AtAnyCallTheTerminalIsLeftAsItWas) {
    constexpr std::string_view RAISED = "signal-in-give-back: raised after ";
    for (int call = 0;; ++call) {
        ASSERT_LT(call, 100) << "the shim raised the signal after every call";
        SCOPED_TRACE("after call " + std::to_string(call) + " from the restore of the mode");
        Options options = CONFIGURED;
        Varnel varnel(options.signal_in_give_back(GetParam(), call));
        ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
        varnel.send(keys::ESC);
        auto status = varnel.wait_exit(2s);
        if (!status && process_state(varnel.pid()) == 'T') {
            ::kill(varnel.pid(), SIGCONT);
            status = varnel.wait_exit();
        }
        ASSERT_TRUE(status.has_value()) << varnel.describe();
        const std::string errors = varnel.error_output();
        if (!errors.contains(RAISED)) {
            EXPECT_GT(call, 0) << "the mode's restore was never seen\n" << varnel.describe();
            break;
        }
        SCOPED_TRACE(errors.substr(errors.find(RAISED)));
        EXPECT_TRUE(status->is_exit(0)) << status->describe();
        expect_modes_given_back(varnel);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledWhileGivingBack, testing::Values(SIGTSTP, SIGCONT),
                         [](const auto& signal) { return signal_name(signal.param); });

// Closing the terminal window: the kernel sends the hangup, which must end
// the program as it would any other, not leave it running without a terminal.
TEST(ShutDown, AHangupOfTheTerminalEndsTheProgram) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.hang_up();
    const auto status = varnel.wait_exit(3s);
    ASSERT_TRUE(status.has_value()) << "still running after the hangup\n" << varnel.describe();
    EXPECT_FALSE(status->exited) << status->describe();
    EXPECT_EQ(status->signal, SIGHUP) << status->describe();
}

// `varnel | true`: the output has no reader. Nothing about the terminal may
// change, and the failure is said on standard error.
TEST(StartUp, OutputToAPipeWithoutReaderLeavesTheTerminalAsItWas) {
    Options options = CONFIGURED;
    options.output_to_closed_pipe = true;
    Varnel varnel(options);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(1)) << status->describe() << "\n" << varnel.error_output();
    EXPECT_EQ(varnel.error_output(), "Error: Standard output is not a terminal\n");
    EXPECT_TRUE(is_cooked(varnel.terminal_mode())) << "the terminal was left in raw mode";
}

// `stty rows 65535 cols 65535`: the frame is capped, nothing is asked of
// memory that the size could blow up, and the screen comes back when the
// size does.
TEST(Resize, AnAbsurdSizeIsSurvivedAndTheScreenComesBack) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.report_size(65535, 65535);
    varnel.send("x");
    std::this_thread::sleep_for(500ms);
    varnel.resize(80, 24);
    ASSERT_TRUE(varnel.wait_for_text("http://127.0.0.1:9/v1x")) << varnel.describe();
    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << status->describe() << "\n" << varnel.error_output();
}

TEST(TerminalInput, CtrlCTypesAC) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send("\x03");
    ASSERT_TRUE(varnel.wait_for_text("http://127.0.0.1:9/v1c")) << varnel.describe();
    varnel.send(keys::ESC);
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_TRUE(status->is_exit(0)) << status->describe();
}

TEST(TerminalInput, MouseReportsAndUnknownSequencesTypeNothing) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.send("\x1b[<0;10;5M\x1b[<0;10;5m"  // SGR click and release
                "\x1b[<64;3;3M"             // SGR wheel
                "\x1b[M !!"                 // X10 click
                "\x1b[32;10;5M"             // urxvt click
                "\x1b[I\x1b[O"              // focus in and out
                "\x1b[A\x1b[15~");          // Up and F5: no text either
    varnel.send("z");
    ASSERT_TRUE(varnel.wait_for_text("http://127.0.0.1:9/v1z")) << varnel.describe();
    EXPECT_EQ(varnel.screen().column_of(6, "http://127.0.0.1:9/v1z"), 3) << varnel.describe();
}

} // namespace
} // namespace varnel::e2e
