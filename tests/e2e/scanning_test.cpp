// The scanning screen while the connection test waits on a slow service: the
// test's diagnostic lines land in the bottom rows, each from the first column,
// and the title, the label, the gauge and the status stay where they are;
// whatever ends or stops varnel meanwhile gives the whole screen back to
// scrolling.

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness/pty_harness.h"
#include "e2e/harness/steps.h"
#include "support/fake_service.h"

namespace varnel::e2e {
namespace {

using fake::FakeService;
using fake::Reply;

// Five models, two seconds after each request: the screen is looked at
// while the connection test waits.
Reply slow_model_list() {
    Reply reply = Reply::json(200, fake::default_model_list(5));
    reply.delay = 2s;
    return reply;
}

// Confirms both setup screens, then waits until the connection test's two
// lines are out while the service has not answered yet.
Screen screen_while_the_test_waits(Varnel& varnel) {
    EXPECT_TRUE(confirm_url_and_key(varnel)) << varnel.describe();
    EXPECT_TRUE(varnel.wait_for_text("DEBUG: API Key length: 10")) << varnel.describe();
    return varnel.screen();
}

// At 80 x 24: the status line is row 8 (from column 3), the help bar rows
// 21-23.
constexpr int STATUS_ROW = 8;
constexpr int HELP_BAR_ROW = 21;

TEST(ScanningScreen, StaysWholeWhileTheConnectionTestWaits) {
    const struct {
        const char* name;
        bool slow_save;
    } cases[] = {
        {"a quick save", false},
        // The tick is due in the pass that handles Enter.
        {"a save longer than the tick", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.on("GET", "/v1/models", slow_model_list());
        TempDir folder;
        Options options = Options().set("API_URL", service.url()).set("API_KEY", "sk-e2e-key").in(folder.path());
        if (c.slow_save) {
            // Each read of the .env being replaced waits 400 ms.
            const std::filesystem::path file = folder.path() / ".env";
            std::ofstream(file) << "# mine\n";
            options.slow_io(file, 400);
        }
        Varnel varnel(options);
        const Screen screen = screen_while_the_test_waits(varnel);
        EXPECT_EQ(screen.column_of(0, "🔍 Scanning Models"), 1) << screen.dump();
        EXPECT_EQ(screen.column_of(2, std::string(SCANNING_SCREEN)), 3) << screen.dump();
        EXPECT_EQ(screen.column_of(5, "Progress"), 3) << screen.dump();
        EXPECT_EQ(screen.column_of(6, "0%"), 39) << screen.dump();
        EXPECT_EQ(screen.column_of(STATUS_ROW, "connecting"), 3) << screen.dump();
        EXPECT_EQ(screen.column_of(HELP_BAR_ROW, "DEBUG: Testing connection to: " + service.url() + "/models"), 0)
            << screen.dump();
        EXPECT_EQ(screen.column_of(HELP_BAR_ROW + 1, "DEBUG: API Key length: 10"), 0) << screen.dump();

        // The answer brings the list, on a screen redrawn whole.
        ASSERT_TRUE(varnel.wait_for_text(MODEL_SCREEN)) << varnel.describe();
        ASSERT_TRUE(varnel.wait_for([](const Screen& s) { return !s.contains("DEBUG:"); })) << varnel.describe();
    }
}

// Lines longer than the rows below the status line scroll there alone.
TEST(ScanningScreen, LongDiagnosticLinesScrollOnlyBelowTheStatus) {
    FakeService service;
    const std::string path = "/v1/" + std::string(200, 'x');
    service.on("GET", path + "/models", slow_model_list());
    // 60 x 16: the status line is row 8, the help bar rows 13-15.
    Varnel varnel(Options().set("API_URL", service.url() + "/" + std::string(200, 'x')).set("API_KEY", "sk-e2e-key")
                      .size(60, 16));
    const Screen screen = screen_while_the_test_waits(varnel);
    EXPECT_EQ(screen.column_of(0, "🔍 Scanning Models"), 1) << screen.dump();
    EXPECT_EQ(screen.column_of(5, "Progress"), 3) << screen.dump();
    EXPECT_EQ(screen.column_of(STATUS_ROW, "connecting"), 3) << screen.dump();
    // The first line takes five rows, written from the help bar's top row
    // (13) and pushed up to the row below the status; the second follows it.
    EXPECT_EQ(screen.column_of(STATUS_ROW + 1, "DEBUG: Testing connection to: "), 0) << screen.dump();
    EXPECT_EQ(screen.column_of(14, "DEBUG: API Key length: 10"), 0) << screen.dump();
    ASSERT_TRUE(varnel.wait_for_text(MODEL_SCREEN)) << varnel.describe();
}

// Ended or stopped from outside while the connection test waits, with the
// rows below the status line set to scroll alone: the shell it returns to
// has its mode, its screen and its cursor back, and its lines scroll the
// whole screen again, not those rows only.
struct LeavingCase {
    const char* name;
    int signal;
    int shell_status; // $? as the shell reports it
};

class LeftDuringTheScan : public testing::TestWithParam<LeavingCase> {};

TEST_P(LeftDuringTheScan, TheShellGetsItsTerminalBackScrollingWhole) {
    FakeService service;
    Reply waits = Reply::json(200, fake::default_model_list(5));
    waits.delay = 60s;
    service.on("GET", "/v1/models", waits);
    Options options = Options().set("API_URL", service.url()).set("API_KEY", "sk-e2e-key");
    // A shell with job control writes a line before varnel and one after it,
    // then, once told, more lines than the screen has rows.
    options.command = {"/bin/bash", "--norc", "--noprofile", "-i", "-c",
                       R"(echo "before"; "$VARNEL"; echo "status: $?"; read -r _; )"
                       R"(for i in $(seq 1 30); do echo "line $i"; done)"};
    Varnel terminal(options);
    ASSERT_TRUE(confirm_url_and_key(terminal)) << terminal.describe();
    ASSERT_TRUE(terminal.wait_for_text("DEBUG: API Key length: 10")) << terminal.describe();
    const pid_t pid = child_of(terminal.pid()).value_or(-1);
    ASSERT_GT(pid, 0);

    ::kill(pid, GetParam().signal);
    ASSERT_TRUE(terminal.wait_for_text("status: " + std::to_string(GetParam().shell_status))) << terminal.describe();
    const Screen back = terminal.screen();
    EXPECT_FALSE(back.alternate) << back.dump();
    EXPECT_TRUE(back.cursor_visible);
    // The cursor where the shell left it: its next lines come right below
    // its last (a stopped job's report between them).
    EXPECT_EQ(back.row_of("before"), 0) << back.dump();
    EXPECT_LE(back.row_of("status: ").value_or(99), 3) << back.dump();
    const std::string output = terminal.output();
    for (const int mode : {2026, 1049, 1000, 1002, 1003, 1015, 1006, 2004}) {
        EXPECT_FALSE(mode_left_on(output, mode)) << "mode " << mode << " left on";
    }
    EXPECT_NE(terminal.terminal_mode().c_lflag & ICANON, 0u) << "the shell was left raw";

    terminal.send(keys::ENTER);
    ASSERT_TRUE(terminal.wait_for_text("line 30")) << terminal.describe();
    const Screen scrolled = terminal.screen();
    EXPECT_EQ(scrolled.row_of("line 30"), scrolled.height - 2) << scrolled.dump();
    EXPECT_FALSE(scrolled.contains("before")) << "the top rows did not scroll\n" << scrolled.dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, LeftDuringTheScan,
                         testing::Values(LeavingCase{"Sigterm", SIGTERM, 128 + SIGTERM},
                                         LeavingCase{"Sighup", SIGHUP, 128 + SIGHUP},
                                         LeavingCase{"Sigtstp", SIGTSTP, 128 + SIGTSTP}),
                         [](const auto& c) { return std::string(c.param.name); });

} // namespace
} // namespace varnel::e2e
