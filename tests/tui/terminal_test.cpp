/*
 * Tests Terminal, which draws a frame through a Backend and sends only the cells that changed
 * since the last frame that was shown. FakeBackend records each write in a FakeScreen shared with
 * the test, so a test can change the reported size, make size queries or writes fail, and inspect
 * the exact bytes. The tests check that a draw sends one write: changed cells between the begin
 * and end update markers, preceded by a clear after a size change or invalidate, and followed by
 * the hide-cursor sequence.
 */
#include "tui/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/sequences.h"

namespace varnel::tui {
namespace {

constexpr std::string_view HIDE = term::HIDE_CURSOR;
constexpr std::string_view BEGIN = term::BEGIN_UPDATE;
constexpr std::string_view END = term::END_UPDATE;
const std::string CLEAR(term::CLEAR_SCREEN);

// A terminal in memory: a size the test sets and every write recorded.
struct FakeScreen {
    // Starts at 10x3, the frame area most tests expect.
    Size size{10, 3};
    std::vector<std::string> writes;
    bool fail_size = false;
    bool fail_writes = false;
};

class FakeBackend final : public Backend {
public:
    // The screen is shared, so the test can still change and read it after the backend has been
    // moved into the Terminal.
    explicit FakeBackend(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}
    Result<Size> size() override {
        if (screen_->fail_size) return fail("no size");
        return screen_->size;
    }
    Result<void> write(std::string_view bytes) override {
        // The write error wraps "Broken pipe" in a context, and FailuresAreReported expects
        // message() to return the context text.
        if (screen_->fail_writes) return fail(Error("Broken pipe").context("Failed to write to the terminal"));
        screen_->writes.emplace_back(bytes);
        return {};
    }

private:
    std::shared_ptr<FakeScreen> screen_;
};

struct TerminalTest : ::testing::Test {
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    // Fails the test if creation fails, then moves the Terminal out of its Result.
    Terminal make() {
        auto terminal = Terminal::create(std::make_unique<FakeBackend>(screen));
        EXPECT_TRUE(terminal.has_value());
        return std::move(*terminal);
    }
    static auto text_at(std::uint16_t x, std::uint16_t y, std::string text) {
        // The closure copies x, y and text, because it is used after text_at returns. A width
        // limit of 100 covers any frame the tests use.
        return [=](Frame& frame) { frame.buffer().set_string(x, y, text, 100, {}); };
    }
};

TEST_F(TerminalTest, EachDrawIsOneWriteEndingWithTheHiddenCursor) {
    Terminal terminal = make();
    ASSERT_TRUE(terminal.draw(text_at(1, 1, "hi")));
    ASSERT_EQ(screen->writes.size(), 1u);
    // Cursor positions are 1-based row;column, so cell (1,1) is addressed as 2;2.
    EXPECT_EQ(screen->writes[0], std::string(BEGIN) + "\x1b[2;2Hhi" + std::string(END) + std::string(HIDE));

    // Unchanged: nothing but the hidden cursor.
    ASSERT_TRUE(terminal.draw(text_at(1, 1, "hi")));
    ASSERT_EQ(screen->writes.size(), 2u);
    EXPECT_EQ(screen->writes[1], HIDE);

    // One changed cell: a few bytes.
    ASSERT_TRUE(terminal.draw(text_at(1, 1, "ho")));
    ASSERT_EQ(screen->writes.size(), 3u);
    // Only the "o" at x = 2 changed, so only it is sent, at column 3.
    EXPECT_EQ(screen->writes[2], std::string(BEGIN) + "\x1b[2;3Ho" + std::string(END) + std::string(HIDE));
    EXPECT_LE(screen->writes[2].size(), 40u);
}

TEST_F(TerminalTest, EveryFrameStartsBlank) {
    Terminal terminal = make();
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    ASSERT_TRUE(terminal.draw([](Frame& frame) {
        // The previous frame drew "abc", but the new frame's buffer starts blank. Those three
        // cells are then overwritten with spaces.
        EXPECT_EQ(frame.buffer().lines()[0], "          ");
        EXPECT_EQ(frame.area(), (Rect{0, 0, 10, 3}));
    }));
    EXPECT_EQ(screen->writes.back(), std::string(BEGIN) + "\x1b[1;1H   " + std::string(END) + std::string(HIDE));
}

TEST_F(TerminalTest, ASizeChangeClearsAndRedrawsEverything) {
    Terminal terminal = make();
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    // After the resize, the write starts with a clear and then sends only the non-blank cells. The
    // "abc" on the second row is sent as 2;1.
    screen->size = {4, 2};
    Rect seen;
    ASSERT_TRUE(terminal.draw([&](Frame& frame) {
        seen = frame.area();
        frame.buffer().set_string(0, 1, "abc", 4, {});
    }));
    EXPECT_EQ(seen, (Rect{0, 0, 4, 2}));
    EXPECT_EQ(screen->writes.back(),
              std::string(BEGIN) + CLEAR + "\x1b[2;1Habc" + std::string(END) + std::string(HIDE));

    // Cleared even when the new frame is blank; then idle again.
    screen->size = {5, 2};
    ASSERT_TRUE(terminal.draw([](Frame&) {}));
    EXPECT_EQ(screen->writes.back(), std::string(BEGIN) + CLEAR + std::string(END) + std::string(HIDE));
    ASSERT_TRUE(terminal.draw([](Frame&) {}));
    EXPECT_EQ(screen->writes.back(), HIDE);

    // Down to nothing and back.
    screen->size = {0, 0};
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    screen->size = {3, 1};
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    EXPECT_EQ(screen->writes.back(),
              std::string(BEGIN) + CLEAR + "\x1b[1;1Habc" + std::string(END) + std::string(HIDE));
}

// A terminal may report any size up to 65535 x 65535; the frame covers at
// most 1,000 x 1,000 cells of it, and nothing is drawn beyond.
TEST_F(TerminalTest, HugeSizesGetACappedFrame) {
    const Rect capped{0, 0, 1000, 1000};
    for (const Size huge : {Size{65535, 65535}, Size{65535, 3}, Size{10, 65535}}) {
        SCOPED_TRACE(std::to_string(huge.width) + "x" + std::to_string(huge.height));
        // Each dimension is capped by itself, so 65535x3 gives a 1000x3 frame.
        const Rect expected{0, 0, std::min<std::uint16_t>(huge.width, 1000), std::min<std::uint16_t>(huge.height, 1000)};
        screen->writes.clear();

        // Created at the huge size, and grown to it from a small one.
        screen->size = huge;
        // "created" first reads the huge size at creation, while "grown" first reads 10x3 and
        // meets the huge size only on draw.
        Terminal created = make();
        screen->size = {10, 3};
        Terminal grown = make();
        screen->size = huge;
        for (Terminal* terminal : {&created, &grown}) {
            Rect seen;
            ASSERT_TRUE(terminal->draw([&](Frame& frame) {
                seen = frame.area();
                frame.buffer().set_string(0, 0, "a", 1, {});
                // (999,999) is the last cell of a 1000x1000 frame. The "x" at column 1000 and the
                // "y" at row 1000 lie outside any capped frame and must not be sent.
                frame.buffer().set_string(999, 999, "z", 1, {});
                frame.buffer().set_string(1000, 0, "x", 1, {});
                frame.buffer().set_string(0, 1000, "y", 1, {});
            }));
            EXPECT_EQ(seen, expected);
            const std::string& bytes = screen->writes.back();
            EXPECT_NE(bytes.find("\x1b[1;1Ha"), std::string::npos);
            // The "z" is sent only when both dimensions are capped at 1000. For 65535x3, for
            // example, row 999 lies outside the frame.
            EXPECT_EQ(bytes.find("\x1b[1000;1000Hz") != std::string::npos, expected == capped);
            EXPECT_EQ(bytes.find('x'), std::string::npos);
            EXPECT_EQ(bytes.find('y'), std::string::npos);
        }
    }
}

TEST_F(TerminalTest, AfterInvalidateTheWholeFrameIsRedrawn) {
    Terminal terminal = make();
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    // invalidate makes the next draw clear the screen and resend unchanged cells. The draw after
    // that is idle again.
    terminal.invalidate();
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    EXPECT_EQ(screen->writes.back(),
              std::string(BEGIN) + CLEAR + "\x1b[1;1Habc" + std::string(END) + std::string(HIDE));
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "abc")));
    EXPECT_EQ(screen->writes.back(), HIDE);
}

TEST_F(TerminalTest, FailuresAreReported) {
    screen->fail_size = true;
    // Creation queries the size, so a failed size query makes create return no Terminal.
    EXPECT_FALSE(Terminal::create(std::make_unique<FakeBackend>(screen)).has_value());
    screen->fail_size = false;

    Terminal terminal = make();
    screen->fail_size = true;
    // draw queries the size each time, so a size failure makes the draw itself fail.
    EXPECT_FALSE(terminal.draw(text_at(0, 0, "a")));
    screen->fail_size = false;
    screen->fail_writes = true;
    const auto drawn = terminal.draw(text_at(0, 0, "a"));
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error().message(), "Failed to write to the terminal");
    screen->fail_writes = false;
    // The failed frame was not taken for shown.
    ASSERT_TRUE(terminal.draw(text_at(0, 0, "a")));
    EXPECT_EQ(screen->writes.back(), std::string(BEGIN) + "\x1b[1;1Ha" + std::string(END) + std::string(HIDE));
}

} // namespace
} // namespace varnel::tui
