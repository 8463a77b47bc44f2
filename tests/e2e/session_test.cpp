// Start-up and shut-down of the real binary: taking the terminal over, the
// 250 ms loop, giving the terminal back on every way out.

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <string>
#include <thread>
#include <string_view>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"

namespace varnel::e2e {
namespace {

constexpr std::string_view SETUP = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
constexpr std::string_view RESTORE = "\x1b[r\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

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

class EndedBySignal : public testing::TestWithParam<int> {};

TEST_P(EndedBySignal, GivesTheTerminalBackAndDiesOfTheSignal) {
    Varnel varnel(CONFIGURED);
    ASSERT_TRUE(varnel.wait_for_text(URL_SCREEN)) << varnel.describe();
    varnel.signal(GetParam());
    const auto status = varnel.wait_exit();
    ASSERT_TRUE(status.has_value()) << varnel.describe();
    EXPECT_FALSE(status->exited) << status->describe();
    EXPECT_EQ(status->signal, GetParam()) << status->describe();
    expect_given_back(varnel);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });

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
    EXPECT_TRUE(varnel.error_output().starts_with("Error: ")) << varnel.error_output();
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
